/*
 * Replaces the texts of a window's widgets, actions and view headers with translations read from
 * an ini file. TranslateComponent gathers the objects in reach into a Scope, looks their current
 * texts up in the text table, then applies the section's keys through the scope's name index.
 * Frames, when asked for, get scopes of their own and go through the same two passes.
 * ReadTranslatableText and WriteTranslatableText map a property name to the right getter and
 * setter per class. A Scope holds plain pointers, so it is built anew for each call and must not
 * outlive the objects.
 */
#include "core/gui/translation.h"

#include "core/persist/ini_file.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMetaProperty>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

namespace kelvoro {

namespace {

const char kFrameProperty[] = "kelvoroFrame";
const QLatin1String kCaption("Caption");
const QLatin1String kHint("Hint");
const QLatin1String kTranslationStrings("TranslationStrings");

// The objects one translation reaches, in tree order, and the frames met on the way.
struct Scope {
    QList<QObject*> objects;
    QList<QWidget*> frames;
    // Names need not be unique: objects whose names differ only in letter case share one entry,
    // and a key is applied to all of them.
    QHash<QString, QList<QObject*>> byName; // case-folded objectName → objects
};

bool IsOtherWindow(const QWidget* w)
{
    // Pop-up menus are top-level widgets in Qt but belong to the window whose
    // menu bar or control holds them.
    return w->isWindow() && !qobject_cast<const QMenu*>(w);
}

void Collect(QObject* parent, Scope& scope)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && IsOtherWindow(w))
            continue;
        scope.objects.append(child);
        // Unnamed objects are still in the objects list, so the text pass can reach them.
        if (!child->objectName().isEmpty())
            scope.byName[child->objectName().toCaseFolded()].append(child);
        // The frame itself belongs to this scope, so its own caption or hint can be set from here;
        // only the walk into its children stops.
        if (w && IsFrame(w)) {
            scope.frames.append(w);
            continue;
        }
        Collect(child, scope);
    }
}

// root is not part of its own scope, so calling this on a frame gives just what lies inside it.
Scope CollectScope(QObject* root)
{
    Scope scope;
    Collect(root, scope);
    return scope;
}

bool IsCaption(const QString& propName)
{
    return propName.compare(kCaption, Qt::CaseInsensitive) == 0;
}

// A QString property of the object's class whose name matches without regard to case.
QMetaProperty FindStringProperty(const QObject* object, const QString& name)
{
    const QMetaObject* mo = object->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        QMetaProperty p = mo->property(i);
        // The index starts with the base classes, so among names that differ only in case the base
        // class's property is found first. A property of another type is passed over.
        if (p.metaType().id() == QMetaType::QString && name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0)
            return p;
    }
    return {};
}

QTabWidget* TabWidgetOfPage(const QObject* object)
{
    const auto* w = qobject_cast<const QWidget*>(object);
    if (!w || !w->parentWidget())
        return nullptr;
    // QTabWidget keeps its pages in an inner stacked widget, hence the step to the grandparent.
    // indexOf then tells a real page from some other grandchild.
    auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget());
    if (tabs && tabs->indexOf(const_cast<QWidget*>(w)) >= 0)
        return tabs;
    return nullptr;
}

bool IsMenuAction(const QObject* object)
{
    const auto* action = qobject_cast<const QAction*>(object);
    if (!action)
        return false;
    // A QMenu is the parent of the action that stands for it in a menu bar or parent menu.
    // Ordinary actions parented to a menu fail the second test and are translated as usual.
    const auto* menu = qobject_cast<const QMenu*>(action->parent());
    return menu && menu->menuAction() == action;
}

// Null both for classes without column titles and for a view that has no model, so callers need
// one test.
QAbstractItemModel* HeaderModel(QObject* object)
{
    if (qobject_cast<QTreeView*>(object) || qobject_cast<QTableView*>(object))
        return static_cast<QAbstractItemView*>(object)->model();
    return nullptr;
}

// A widget marked as a frame does not count even when it is a top-level window, so "@" leaves its
// title alone.
bool IsFormWindow(const QObject* object)
{
    const auto* w = qobject_cast<const QWidget*>(object);
    return w && w->isWindow() && !qobject_cast<const QMenu*>(w) && !IsFrame(w);
}

// The window section's value: surrounding single quotes removed and doubled
// quotes inside made single, when the value is quoted at both ends.
QString Dequote(const QString& value)
{
    // 'It''s on' becomes It's on, while a value with a quote at one end only is returned as it is.
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))) {
        QString inner = value.mid(1, value.size() - 2);
        inner.replace(QLatin1String("''"), QLatin1String("'"));
        return inner;
    }
    return value;
}

void TranslateScopeByText(const Scope& scope, const QString& propName, const TTranslationStrings& list)
{
    if (list.IsEmpty())
        return;
    for (QObject* object : scope.objects) {
        if (!qobject_cast<QWidget*>(object) && !qobject_cast<QAction*>(object))
            continue;
        if (IsMenuAction(object))
            continue; // its menu carries the text
        QString text;
        if (ReadTranslatableText(object, propName, &text) && !text.isEmpty()) {
            // The lookup uses the text the object shows now. Once translated, it matches again
            // only if the translation is itself a key, so a second text pass in another language
            // normally finds nothing to replace.
            const QString translated = list.Value(text);
            if (!translated.isEmpty())
                WriteTranslatableText(object, propName, translated);
        }
        if (IsCaption(propName)) {
            if (QAbstractItemModel* model = HeaderModel(object)) {
                for (int col = 0; col < model->columnCount(); ++col) {
                    const QVariant title = model->headerData(col, Qt::Horizontal, Qt::DisplayRole);
                    // Titles that are unset or of another type are skipped, not converted to text.
                    if (title.metaType().id() != QMetaType::QString)
                        continue;
                    const QString translated = list.Value(title.toString());
                    if (!translated.isEmpty())
                        model->setHeaderData(col, Qt::Horizontal, translated, Qt::DisplayRole);
                }
            }
        }
    }
}

void TranslateScopeByName(const Scope& scope, const QString& key, const QString& value, const QString& propName)
{
    const auto it = scope.byName.constFind(key.toCaseFolded());
    // A matching name ends the search even if no object took the text, so the column form below is
    // tried only for keys that name nothing in this scope.
    if (it != scope.byName.constEnd()) {
        for (QObject* object : *it)
            WriteTranslatableText(object, propName, value);
        return;
    }
    // "<view>.<column>": a column title of a tree or table view.
    if (!IsCaption(propName))
        return;
    // The last dot splits the key, so a view's name may itself hold dots: "a.b.2" means column 2
    // of "a.b". With no dot, or a dot at either end, the key is ignored.
    const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == key.size() - 1)
        return;
    bool ok = false;
    const int column = key.mid(dot + 1).toInt(&ok, 10);
    if (!ok || column < 0)
        return;
    const auto viewIt = scope.byName.constFind(key.left(dot).toCaseFolded());
    if (viewIt == scope.byName.constEnd())
        return;
    for (QObject* object : *viewIt) {
        QAbstractItemModel* model = HeaderModel(object);
        // Objects of that name that are not such views, or that have too few columns, are passed
        // over.
        if (model && column < model->columnCount())
            model->setHeaderData(column, Qt::Horizontal, value, Qt::DisplayRole);
    }
}

} // namespace

// Names are folded here and in Value, so "Open" and "OPEN" are one entry and the later value wins.
// Empty values are never stored, which lets callers take an empty result as "no translation".
void TTranslationStrings::SetValue(const QString& name, const QString& value)
{
    if (name.isEmpty())
        return;
    if (value.isEmpty())
        FValues.remove(name.toCaseFolded());
    else
        FValues.insert(name.toCaseFolded(), value);
}

QString TTranslationStrings::Value(const QString& name) const
{
    return FValues.value(name.toCaseFolded());
}

void MarkAsFrame(QWidget* widget, bool isFrame)
{
    if (widget)
        widget->setProperty(kFrameProperty, isFrame);
}

bool IsFrame(const QObject* object)
{
    // An unmarked object has no such property, and the invalid QVariant reads as false.
    return object && object->property(kFrameProperty).toBool();
}

// The order of the tests decides which text counts and must match WriteTranslatableText, or a text
// read from one place would be written to another. The tab test comes before the class tests, so a
// QLabel or QGroupBox used as a tab page gives its tab's text. When the result is false, *text is
// left untouched.
bool ReadTranslatableText(const QObject* object, const QString& propName, QString* text)
{
    if (!object || !text)
        return false;
    if (IsCaption(propName)) {
        if (QMetaProperty p = FindStringProperty(object, QStringLiteral("caption")); p.isValid()) {
            *text = p.read(object).toString();
            return true;
        }
        if (QTabWidget* tabs = TabWidgetOfPage(object)) {
            *text = tabs->tabText(tabs->indexOf(const_cast<QWidget*>(static_cast<const QWidget*>(object))));
            return true;
        }
        if (const auto* label = qobject_cast<const QLabel*>(object)) {
            *text = label->text();
            return true;
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(object)) {
            *text = button->text();
            return true;
        }
        if (const auto* action = qobject_cast<const QAction*>(object)) {
            *text = action->text();
            return true;
        }
        if (const auto* group = qobject_cast<const QGroupBox*>(object)) {
            *text = group->title();
            return true;
        }
        if (const auto* menu = qobject_cast<const QMenu*>(object)) {
            *text = menu->title();
            return true;
        }
        return false;
    }
    if (propName.compare(kHint, Qt::CaseInsensitive) == 0) {
        if (const auto* w = qobject_cast<const QWidget*>(object)) {
            *text = w->toolTip();
            return true;
        }
        // QAction makes a tool tip from its text when none was set, so a text pass for "Hint" can
        // match that text and store a tool tip of its own.
        if (const auto* action = qobject_cast<const QAction*>(object)) {
            *text = action->toolTip();
            return true;
        }
        return false;
    }
    if (QMetaProperty p = FindStringProperty(object, propName); p.isValid()) {
        *text = p.read(object).toString();
        return true;
    }
    return false;
}

bool WriteTranslatableText(QObject* object, const QString& propName, const QString& text)
{
    if (!object)
        return false;
    if (IsCaption(propName)) {
        // A caption property settles the matter: if it is read-only the result is false and the
        // class tests below are not tried.
        if (QMetaProperty p = FindStringProperty(object, QStringLiteral("caption")); p.isValid())
            return p.isWritable() && p.write(object, text);
        if (QTabWidget* tabs = TabWidgetOfPage(object)) {
            tabs->setTabText(tabs->indexOf(static_cast<QWidget*>(object)), text);
            return true;
        }
        if (auto* label = qobject_cast<QLabel*>(object)) {
            // Language files are outside input: never let them bring markup or links.
            label->setTextFormat(Qt::PlainText);
            // The format is set first, so the new text is never interpreted under the old one. It
            // stays plain for later texts of this label too.
            label->setText(text);
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            button->setText(text);
            return true;
        }
        if (auto* action = qobject_cast<QAction*>(object)) {
            action->setText(text);
            return true;
        }
        if (auto* group = qobject_cast<QGroupBox*>(object)) {
            group->setTitle(text);
            return true;
        }
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            menu->setTitle(text);
            return true;
        }
        return false;
    }
    if (propName.compare(kHint, Qt::CaseInsensitive) == 0) {
        if (auto* w = qobject_cast<QWidget*>(object)) {
            w->setToolTip(text);
            return true;
        }
        if (auto* action = qobject_cast<QAction*>(object)) {
            action->setToolTip(text);
            return true;
        }
        return false;
    }
    if (QMetaProperty p = FindStringProperty(object, propName); p.isValid())
        return p.isWritable() && p.write(object, text);
    return false;
}

TTranslationStrings LoadTranslationStrings(const TMemIniFile& ini)
{
    TTranslationStrings list;
    for (const QString& key : ini.SectionKeys(kTranslationStrings))
        list.SetValue(key, ini.ReadString(kTranslationStrings, key, QString()));
    return list;
}

void TranslateStringProps(QObject* component, const QString& propName, const TTranslationStrings& list)
{
    if (!component)
        return;
    // Frames met here keep their insides untranslated: the walk stops at them and this call does
    // not use the scope's frames list.
    TranslateScopeByText(CollectScope(component), propName, list);
}

void TranslateComponent(QObject* component, const TMemIniFile& ini, const QString& section,
                        const QString& propName, bool includeFrames)
{
    if (!component)
        return;
    const TTranslationStrings list = LoadTranslationStrings(ini);

    // Collected once, before any text changes, so both passes work on the same objects.
    const Scope scope = CollectScope(component);
    QList<Scope> frameScopes;
    if (includeFrames) {
        // Frames are followed one level deep: those met inside a frame are recorded in its scope
        // but get no scope of their own.
        for (QWidget* frame : scope.frames)
            frameScopes.append(CollectScope(frame));
    }

    // In the reverse order the text pass would look up texts the name pass had just written and
    // could replace them.
    TranslateScopeByText(scope, propName, list);
    for (const Scope& frameScope : frameScopes)
        TranslateScopeByText(frameScope, propName, list);

    for (const QString& key : ini.SectionKeys(section)) {
        const QString raw = ini.ReadString(section, key, QString());
        // Tested before the name lookup, so an object named "@" never receives this value. If
        // component is not a form window the key is dropped.
        if (key == QLatin1String("@")) {
            // The window title exactly as written, quotes and all.
            if (IsFormWindow(component))
                static_cast<QWidget*>(component)->setWindowTitle(raw);
            continue;
        }
        // Unlike in the text pass, an empty value is written as it stands: a key with nothing
        // after it blanks the text of the object it names.
        const QString value = Dequote(raw);
        TranslateScopeByName(scope, key, value, propName);
        for (const Scope& frameScope : frameScopes)
            TranslateScopeByName(frameScope, key, value, propName);
    }
}

void TranslateComponent(QObject* component, const QString& langFile, const QString& section,
                        const QString& propName, bool includeFrames)
{
    if (!component)
        return;
    const TMemIniFile ini(langFile);
    TranslateComponent(component, ini, section, propName, includeFrames);
}

QString ResolveLanguageFolderName(const QString& langRoot, const QString& name)
{
    // The name is joined to langRoot below, so separators, dot names and a NUL character are
    // refused before the disk is read.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    const QDir root(langRoot);
    // On a file system that ignores letter case this succeeds for any spelling, so the result may
    // differ in case from the folder on disk.
    if (QFileInfo(root.filePath(name)).isDir())
        return name;
    // Sorted, so that when several folders differ only in case the same one is picked each time.
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) {
        if (folder.compare(name, Qt::CaseInsensitive) == 0)
            return folder;
    }
    return {};
}

} // namespace kelvoro
