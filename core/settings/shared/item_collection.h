#pragma once
// TItemCollection: the collections of the shared settings files.
//
// A collection owns its items, all of one class; items are created by the
// item's default constructor, both by Add and while a file is read, so the
// item defaults hold for both. SetItem copies a given item into the stored
// one through the item's AssignTo (only for item classes that have one).
// A position outside 0 .. Count - 1 raises std::out_of_range.
#include "core/persist/object_text.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvoro {

template <class T>
class TItemCollection : public TCollectionBase {
public:
    TItemCollection() = default;
    TItemCollection(const TItemCollection&) = delete;
    TItemCollection& operator=(const TItemCollection&) = delete;

    int Count() const override { return int(FItems.size()); }
    T& Item(int index) override { return *FItems.at(Checked(index)); }
    const T& Item(int index) const { return *FItems.at(Checked(index)); }
    T& operator[](int index) { return Item(index); }
    const T& operator[](int index) const { return Item(index); }

    void Clear() override { FItems.clear(); }
    T& Add() override { return Insert(Count()); }
    // A new item at index (0 .. Count), the later ones moving up.
    T& Insert(int index)
    {
        if (index < 0 || index > Count())
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        auto item = std::make_unique<T>();
        T& ref = *item;
        FItems.insert(FItems.begin() + index, std::move(item));
        ItemAdded(ref);
        return ref;
    }
    void Delete(int index) { FItems.erase(FItems.begin() + Checked(index)); }

    // The item at index takes the values that value's AssignTo copies.
    void SetItem(int index, const T& value)
        requires requires(const T& a, T& b) { a.AssignTo(b); }
    {
        value.AssignTo(Item(index));
    }

protected:
    // Called for every new item once it is in the collection.
    virtual void ItemAdded(T& item) {}

private:
    std::size_t Checked(int index) const
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        return std::size_t(index);
    }

    std::vector<std::unique_ptr<T>> FItems;
};

} // namespace kelvoro
