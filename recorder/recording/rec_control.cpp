#include "recorder/recording/rec_control.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/persist/object_text.h"
#include "core/settings/data_folders.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/archive/cue_sheet.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/encoding/file_names.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <sys/statvfs.h>

namespace kelvoro {

namespace {

constexpr int64_t kLowDiskSpace = 1073741824; // 1 GiB
std::atomic<int64_t> g_lowDiskSpace {kLowDiskSpace};

// An encoder's message on one log line: its lines, trimmed, joined by "; ".
QString OneLine(const std::string& text)
{
    QStringList parts;
    for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            parts << t;
    }
    return parts.join(QStringLiteral("; "));
}

void SaveArchiveLogged()
{
    try {
        SaveArchive();
    } catch (const EPersistError& e) {
        ReportError(QStringLiteral("Error saving the archive index: %1").arg(e.Message()));
    }
}

// Settles a file's entry once its encoder has ended: a file cut short (its
// encoder died) gets the length of what it holds; a file the encoder never
// wrote or that holds nothing (seconds < 0) goes with its entry.
void UpdateArchiveLength(const QString& file, int seconds)
{
    if (seconds == 0)
        return;
    for (qsizetype i = ArchiveList.size() - 1; i >= 0; --i) {
        const TArchiveItem& item = ArchiveList.at(i);
        if (item.Filename != file || item.Pending)
            continue;
        if (seconds < 0)
            DeleteArchiveItem(int(i), false);
        else if (SetArchiveItemLength(int(i), seconds))
            SaveArchiveLogged();
        return;
    }
}

// The start of a file whose first block was handed over: the time of its
// first sample (days, as the index keeps it); its item's own start otherwise.
double FileStart(const TSegment& seg)
{
    const int64_t ms = seg.FirstSampleUtcMs.load();
    return ms ? DateTimeToDays(QDateTime::fromMSecsSinceEpoch(ms)) : seg.Item.DT;
}

// The entry of a file that is no longer fed. An encoder may create its file
// only once it has read its first input (a short recording can end before
// that), so a file not there yet keeps its entry until the encoder has ended.
void FinishArchiveItem(TSegment& seg)
{
    TArchiveItem item = seg.Item;
    item.DT = FileStart(seg);
    item.Length = seg.LengthSeconds();
    if (item.Filename.isEmpty())
        return;
    item.Pending = false;
    AddArchiveItem(item, true);
}

int64_t FreeBytesOf(QString path)
{
    path = NormalizeSeparators(path);
    for (;;) {
        struct statvfs st { };
        if (::statvfs(QFile::encodeName(path).constData(), &st) == 0)
            return int64_t(st.f_bavail) * int64_t(st.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR)
            return 0;
        const QString parent = QFileInfo(WithoutTrailingSeparator(path)).path();
        if (parent.isEmpty() || parent == path || parent == QLatin1String("."))
            return 0;
        path = parent;
    }
}

} // namespace

// The end of a file that is no longer fed: archive entry, CUE sheet, and its
// encoder handed to a worker.
void Recorder::FinishSegment(const std::shared_ptr<TSegment>& seg)
{
    // An encoder that failed may have removed its file (even before its end
    // was told): what it wrote is put back before the entry is finished.
    if (seg->Kept.RestoreIfMissing())
        ReportError(QStringLiteral("The encoder removed its unfinished file %1; what it had written was kept.")
                        .arg(seg->FileName()));
    FinishArchiveItem(*seg);
    seg->CueSheet.reset(); // saves a sheet that holds a track
    pipeline_.Retire(seg, &UpdateArchiveLength);
}

// The new file's encoder, fed by the recorder; nothing reaches it until the
// switch. Null (logged) on failure.
std::shared_ptr<TSegment> Recorder::StartEncoder()
{
    const QString name = MakeSegmentFileName(settings_.naming, clock_);
    auto seg = std::make_shared<TSegment>();
    seg->Owner = this;
    seg->Item.DT = DateTimeToDays(clock_.Now());
    seg->Item.Length = 0;
    seg->Item.Filename = name;
    seg->Item.Pending = true;

    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(mixer_.load(), &info)) {
        ReportError(QString::asprintf("Error: source channel is not initialized (code: %d)", audio::LastError()));
        return nullptr;
    }
    // The program path is joined after splitting, so blanks in the program
    // folder cannot split it; placeholders are filled per argument, so the
    // file name is always exactly one argument.
    std::vector<std::string> argv = audio::SplitCommandLine(settings_.encoderCommand.toStdString());
    const QString plugins = JoinPath(ProgramFolder, QStringLiteral("Plugins"));
    if (!argv.empty()) {
        // A program that is not there is named, with where it was looked for.
        const QString program = QString::fromStdString(argv[0]);
        if (FindEncoderProgram(program, plugins).isEmpty()) {
            ReportError(QStringLiteral("Error starting encoder! %1").arg(EncoderProgramMissingText(program, plugins)));
            return nullptr;
        }
        argv[0] = JoinPath(plugins, program).toStdString();
    }
    audio::SubstitutePlaceholders(argv,
        {{"::s", name.toStdString()}, {"%SRh", std::to_string(info.freq)},
            {"%SR", SampleRateKhzText(info.freq).toStdString()}});
    seg->Rate = info.freq;
    seg->Chans = info.chans;
    seg->Encoder = audio::EncodeStartFed(
        info.freq, info.chans, std::move(argv), audio::ENCODE_NOHEAD | audio::ENCODE_FP_16BIT | audio::ENCODE_QUEUE);
    if (!seg->Encoder) {
        const int code = audio::LastError();
        const QString why = OneLine(audio::EncodeLastMessage());
        ReportError(QStringLiteral("Error starting encoder! Code: %1 (%2)").arg(code).arg(BassErrorText(code, true)));
        if (!why.isEmpty())
            ReportError(QStringLiteral("Encoder: %1").arg(why));
        return nullptr;
    }
    // A program that ends at once (it refused its options, say) is told
    // through the notification, like a later death.
    audio::EncodeSetNotify(seg->Encoder, &RecorderEncoderNotification, seg.get());
    seg->Kept = KeptOutput(name);
    seg->Kept.StartLinking();
    return seg;
}

bool Recorder::Start(const QString& reason)
{
    bool result = false;
    try {
        if (GetFolderFreeSpace(settings_.naming.Folder) < LowDiskSpaceLimit()) {
            result = true; // the hour counts as handled
            throw EAudioException(QStringLiteral("Low disk space. Recording not started."));
        }
        state_.FExpectedRecording.store(true);
        const QString serial = settings_.naming.Serial;
        result = BeginSegment();
        if (!result)
            settings_.naming.Serial = serial; // the failed file's serial number is given back; nothing was told
        // Told for every file begun, also one whose encoder has already
        // ended again (its end is told on its own): whether that end was
        // noticed by now was a matter of timing.
        if (result)
            ReportError(reason);
    } catch (const EAudioException& e) {
        ReportError(e.Message());
    }
    return result;
}

void Recorder::Stop()
{
    state_.FExpectedRecording.store(false);
    StopEncoder();
}

bool Recorder::BeginSegment()
{
    std::shared_ptr<TSegment> seg = StartEncoder();
    if (seg) {
        std::shared_ptr<TSegment> old = pipeline_.Switch(seg);
        state_.Encoder.store(seg->Encoder);
        // The advanced serial number, told (and saved) now that the file's
        // encoder has its audio: a slow disk delays no recording.
        if (settings_.naming.SerialAutoIncrement)
            emit SerialNumberAdvanced(settings_.naming.Serial);
        if (old)
            FinishSegment(old);
        state_.ArchiveData = seg->Item;
        AddArchiveItem(seg->Item, false);
        if (sourceSettings_.sourceType == 1) {
            seg->CueSheet = std::make_unique<TCueSheet>(seg->FileName(), QStringLiteral("Created in Kelvoro"), clock_);
            const QString caption = IsNetStreamActive() ? GetNetStreamCaption(QString()) : QString();
            if (!caption.isEmpty())
                seg->CueSheet->AddTrack(caption, 0);
        }
    }
    SaveArchiveLogged();
    return seg != nullptr;
}

void Recorder::StopEncoder()
{
    std::shared_ptr<TSegment> old = pipeline_.Switch(nullptr);
    state_.Encoder.store(0);
    if (old)
        FinishSegment(old);
    state_.ArchiveData.Filename.clear();
}

void Recorder::StampFileStart(TSegment& seg)
{
    const int64_t ms = seg.FirstSampleUtcMs.load();
    if (!ms || seg.FileName().isEmpty())
        return;
    seg.Item.DT = FileStart(seg);
    if (state_.ArchiveData.Filename == seg.FileName())
        state_.ArchiveData.DT = seg.Item.DT;
    // The newest entry of the file (finished already when it was short).
    for (qsizetype i = ArchiveList.size() - 1; i >= 0; --i) {
        if (ArchiveList.at(i).Filename != seg.FileName())
            continue;
        if (SetArchiveItemStart(int(i), seg.Item.DT))
            SaveArchiveLogged();
        break;
    }
    emit FileStarted(seg.FileName(), double(ms) / 1000.0);
}

void Recorder::OnStreamTitle(const QString& title)
{
    if (TCueSheet* sheet = CurrentCueSheet())
        sheet->AddTrack(title, state_.GetRecordedSeconds());
    emit StreamTitle(title);
}

TCueSheet* Recorder::CurrentCueSheet()
{
    const std::shared_ptr<TSegment> seg = pipeline_.Current();
    return seg ? seg->CueSheet.get() : nullptr;
}

void Recorder::WatchRecording()
{
    const std::shared_ptr<TSegment> seg = pipeline_.Current();
    if (!seg || seg->Died.load() || seg->FolderLost)
        return;
    if (!QDir(FolderPart(seg->FileName())).exists()) {
        seg->FolderLost = true;
        emit FolderLost(seg->FileName());
    }
}

void RecorderEncoderNotification(audio::Handle handle, uint32_t status, void* user)
{
    auto* seg = static_cast<TSegment*>(user);
    if (status == audio::ENCODE_NOTIFY_ENCODER) {
        if (seg)
            seg->Died.store(true);
        const QString why = OneLine(audio::EncodeGetErrorText(handle));
        // An encoder that could not write its file is not told as a fault of
        // the recording format: the folder is named with the reason.
        const QString folder = seg ? WithoutTrailingSeparator(FolderPart(seg->FileName())) : QString();
        const QString folderProblem = folder.isEmpty() ? QString() : SaveFolderProblem(folder);
        if (!folderProblem.isEmpty())
            ReportError(QStringLiteral("Error: the encoder could not write %1: recordings cannot be written to the "
                                       "folder %2 (%3).")
                            .arg(seg->FileName(), folder, folderProblem));
        else
            ReportError(QStringLiteral("Encoder exited with an error. Please check recording format."));
        if (!why.isEmpty())
            ReportError(QStringLiteral("Encoder: %1").arg(why));
        // The notification is cleared before a segment is retired, so its
        // recorder is alive here; the pointer guards the queued call.
        if (seg && seg->Owner)
            QueueToMainThread([owner = QPointer<Recorder>(seg->Owner), handle] {
                if (owner)
                    emit owner->EncoderDied(handle);
            });
    }
    // Audio dropped because the program reads too slowly reaches the log
    // through the audio layer's loss report (loss_report.h).
}

int64_t GetFolderFreeSpace(const QString& folder)
{
    if (folder.isEmpty())
        return 0;
    return FreeBytesOf(folder);
}

int64_t LowDiskSpaceLimit()
{
    return g_lowDiskSpace.load();
}

void SetLowDiskSpaceLimitForTesting(int64_t bytes)
{
    g_lowDiskSpace.store(bytes > 0 ? bytes : kLowDiskSpace);
}

} // namespace kelvoro
