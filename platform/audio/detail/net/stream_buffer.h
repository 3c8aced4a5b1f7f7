#pragma once
// The two queues of a URL stream.
//
// StreamBuffer holds the downloaded audio bytes between the download thread
// (which writes) and the decoding thread (which reads, waiting for data), and
// keeps the positions StreamGetFilePosition reports. PcmQueue holds decoded
// float frames between the decoding thread (which waits for room) and the
// thread that pulls the channel (which never waits).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvoro::audio::net {

class StreamBuffer {
public:
    using Clock = std::chrono::steady_clock;

    // nominal: the buffer size in bytes. A write is taken whole while fewer
    // than nominal bytes are waiting, so up to one write more may be held.
    explicit StreamBuffer(size_t nominal);

    // Download thread. Takes the bytes when fewer than the nominal size are
    // waiting; false (nothing taken) otherwise.
    bool HasRoom() const;
    void Write(const uint8_t* data, size_t length);
    void SetConnected(bool connected);
    // The download is over (error 0: the server closed the connection).
    void EndDownload(int error);
    // Called, without the lock held, when the reader takes bytes while
    // HasRoom() was false, so a paused download can resume.
    void SetRoomCallback(std::function<void()> onRoom);

    // Decoding thread. Waits until bytes are there; returns how many were
    // copied, 0 when the download is over and everything was read, -1 when
    // the buffer was stopped or the deadline passed first.
    int Read(uint8_t* dst, size_t length, Clock::time_point deadline = Clock::time_point::max());
    bool DeadlinePassed() const;

    // Changes the nominal size (never below what is waiting).
    void SetNominal(size_t nominal);

    // Wakes every waiter for good.
    void Stop();
    bool Stopped() const;

    // Positions.
    size_t Nominal() const;
    uint64_t Downloaded() const;
    uint64_t Consumed() const;
    size_t Waiting() const;
    bool Connected() const;
    bool DownloadEnded() const;
    int DownloadError() const;

private:
    template <class T>
    T Locked(const T& field) const
    {
        std::lock_guard lock(mutex_);
        return field;
    }

    mutable std::mutex mutex_;
    std::condition_variable dataCv_;
    std::vector<uint8_t> ring_;
    size_t head_ = 0;
    size_t size_ = 0;
    size_t nominal_;
    uint64_t downloaded_ = 0;
    uint64_t consumed_ = 0;
    bool connected_ = false;
    bool ended_ = false;
    int error_ = 0;
    bool stopped_ = false;
    bool deadlinePassed_ = false;
    bool writerWaiting_ = false;
    std::function<void()> onRoom_;
};

class PcmQueue {
public:
    PcmQueue(int chans, size_t capacityFrames);

    // Decoding thread: appends frames, waiting for room while the queue is
    // full (it is woken when half of it is free again); false when stopped.
    bool Push(const float* frames, size_t count);
    // Decoding thread: no more frames will come.
    void MarkEnded();

    // Pulling thread, never waits: copies up to `count` frames; returns how
    // many.
    size_t Pop(float* dst, size_t count);
    size_t Frames() const;
    // Frames waiting and frames ever pushed, read together.
    void Level(size_t* waiting, uint64_t* pushed) const;
    bool Ended() const; // marked ended and empty

    void Stop();

private:
    const int chans_;
    mutable std::mutex mutex_;
    std::condition_variable roomCv_;
    std::vector<float> ring_;
    size_t capacity_; // frames
    size_t head_ = 0; // frame index
    size_t size_ = 0; // frames
    uint64_t pushed_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    bool pusherWaiting_ = false;
};

} // namespace kelvoro::audio::net
