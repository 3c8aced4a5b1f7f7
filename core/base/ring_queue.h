#pragma once
// TVXQueue<T>: a queue of fixed capacity that keeps the most recent values.
// Once full, each new value overwrites the oldest. Items are addressed from
// the oldest (0) to the newest (Count() - 1). Not locked: a queue belongs to
// one thread at a time.
#include <QString>

#include <stdexcept>
#include <vector>

namespace kelvoro {

// "Queue size is zero." and other misuse of a queue.
class EQueueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Index out of range (...)".
class EQueueIndexError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

template <class T>
class TVXQueue {
public:
    TVXQueue() = default;

    int Size() const { return FSize; }

    // The same capacity keeps everything. Another capacity resizes the
    // storage (slots that stay keep their contents, new slots are
    // value-initialised) and empties the queue. A negative capacity raises.
    void SetSize(int value)
    {
        if (value == FSize)
            return;
        if (value < 0)
            throw EQueueError(QString::asprintf("Invalid queue size (%d).", value).toStdString());
        L.resize(size_t(value));
        FSize = value;
        FStart = 0;
        FPos = -1;
    }

    int Count() const
    {
        if (FPos < 0)
            return 0;
        return ((FPos + FSize - FStart) % FSize) + 1;
    }

    void Add(const T& value)
    {
        if (FSize == 0)
            throw EQueueError("Queue size is zero.");
        const bool hadValues = FPos >= 0;
        FPos = (FPos + 1) % FSize;
        if (FPos < 0 || FPos >= int(L.size()))
            throw EQueueIndexError(QString::asprintf("Index out of range (%d/%d)", FPos, int(L.size())).toStdString());
        L[size_t(FPos)] = value;
        if (hadValues && FPos == FStart)
            FStart = (FStart + 1) % FSize;
    }

    // The value at Index counted from the oldest. An Index from Count() to
    // Size() - 1 addresses a slot that holds no current value; that is
    // allowed. A slot outside the storage raises EQueueIndexError.
    T GetItem(int index) const { return L[size_t(Slot(index))]; }
    void SetItem(int index, const T& value) { L[size_t(Slot(index))] = value; }

private:
    int Slot(int index) const
    {
        // With no storage there is no slot at all (and nothing to take a
        // remainder by).
        const long long sum = static_cast<long long>(index) + FStart;
        const long long slot = FSize > 0 ? sum % FSize : sum;
        if (FSize == 0 || slot < 0 || slot >= static_cast<long long>(L.size()))
            throw EQueueIndexError(
                QString::asprintf("Index out of range (%lld %d/%d/%d)", slot, index, FStart, int(L.size())).toStdString());
        return int(slot);
    }

    std::vector<T> L;
    int FSize = 0;
    int FStart = 0;
    int FPos = -1;
};

} // namespace kelvoro
