// A stand-in for the reader's link, put in place with the library's test seam:
// it checks every request the library sends and hands out successive slices of
// the fuzz input as replies, through the same reply checks the serial or the TCP
// exchange uses. Used by the targets that drive the exports.
//
// Input, after the bytes a target takes for its own arguments:
//   mode byte: bit 0 TCP reply rules (else serial), bit 1 the last slice is
//              answered again and again once the slices run out (endless surplus)
//   slices:    a length byte L (255: one more byte is added to it), then L bytes
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "backend.h"
#include "fuzzcheck.h"
#include "serial_backend.h"
#include "tcp_backend.h"
#include "transact.h"

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word()
    {
        const uint16_t hi = byte();
        return static_cast<uint16_t>(hi << 8 | byte());
    }
    // Exactly n bytes on the heap, as a careful caller would pass them.
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> v(n, 0);
        for (size_t i = 0; i < n; ++i)
            v[i] = byte();
        return v;
    }
    size_t left() const { return size_ - pos_; }
    const uint8_t *rest() const { return data_ + pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

struct FuzzReply {
    ExchangeOutcome result;     // what the exchange returns: Ok or NoReply
    std::vector<uint8_t> area;  // the reply area as the exchange leaves it
};

class FuzzLink
{
public:
    // Takes the mode byte and the slices from the rest of `in`.
    explicit FuzzLink(FuzzInput &in)
    {
        const uint8_t mode = in.byte();
        tcp_ = mode & 1;
        repeat_ = mode & 2;
        while (in.left() > 0) {
            size_t n = in.byte();
            if (n == 255)
                n += in.byte();
            if (n > in.left())
                n = in.left();
            slices_.push_back(in.bytes(n));
        }
        current_ = this;
        SetTransportBackendForTesting(&backend_);
    }
    ~FuzzLink()
    {
        SetTransportBackendForTesting(nullptr);
        current_ = nullptr;
    }
    FuzzLink(const FuzzLink &) = delete;
    FuzzLink &operator=(const FuzzLink &) = delete;

    // The reply exchange i gets (counted from 0), worked out independently of
    // the library: the slice through the transport's reply check, on a fresh
    // zeroed area as every export has.
    FuzzReply replyFor(size_t i) const
    {
        FuzzReply r{ExchangeOutcome::NoReply, std::vector<uint8_t>(kReplyAreaSize, 0)};
        const std::vector<uint8_t> *slice = sliceFor(i);
        if (!slice)
            return r;
        const int n = static_cast<int>(slice->size());
        // A heap copy of exactly the slice: a read past it is a finding.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[slice->size()]);
        if (n > 0)
            std::memcpy(bytes.get(), slice->data(), slice->size());
        r.result = tcp_ ? TakeTcpReply(bytes.get(), n, r.area.data()) : TakeSerialReply(bytes.get(), n, r.area.data());
        return r;
    }

    size_t exchanges() const { return requests_.size(); }
    const std::vector<uint8_t> &request(size_t i) const { return requests_[i]; }
    bool tcp() const { return tcp_; }

private:
    const std::vector<uint8_t> *sliceFor(size_t i) const
    {
        if (i < slices_.size())
            return &slices_[i];
        if (repeat_ && !slices_.empty())
            return &slices_.back();
        return nullptr;
    }

    static ExchangeOutcome sendRequest(int32_t handle, const uint8_t *request, int length)
    {
        FUZZ_CHECK(handle != 0 && handle != -1, "exchange on handle %d", handle);
        FUZZ_CHECK(length >= 5 && length <= 3 + 255, "request length %d", length);
        FUZZ_CHECK(request[0] == 0x0A, "request head %02x", request[0]);
        FUZZ_CHECK(request[2] == length - 3, "length byte %u for %d bytes", request[2], length);
        uint8_t sum = 0;
        for (int i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + request[i]);
        FUZZ_CHECK(sum == 0, "request bytes add up to %u", sum);
        // An export that keeps asking is a hang, whatever the replies say.
        FUZZ_CHECK(current_->requests_.size() < 100000, "more than 100000 exchanges in one call");
        current_->requests_.emplace_back(request, request + length);
        return ExchangeOutcome::Ok;
    }

    static ExchangeOutcome receiveReply(int32_t, uint8_t *reply)
    {
        const size_t i = current_->requests_.size() - 1;
        const std::vector<uint8_t> *slice = current_->sliceFor(i);
        if (!slice)
            return ExchangeOutcome::NoReply;
        const int n = static_cast<int>(slice->size());
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[slice->size()]);
        if (n > 0)
            std::memcpy(bytes.get(), slice->data(), slice->size());
        return current_->tcp_ ? TakeTcpReply(bytes.get(), n, reply) : TakeSerialReply(bytes.get(), n, reply);
    }

    static OpenOutcome open(const char *, uint16_t, int32_t *handle)
    {
        *handle = -1;
        return OpenOutcome::PortNotOpened;
    }
    static void close(int32_t) {}
    static void discardInput(int32_t) {}
    static LineOutcome setLineSpeed(int32_t, uint32_t) { return LineOutcome::Set; }

    static inline FuzzLink *current_ = nullptr;
    const TransportBackend backend_{"fuzz", open, close, sendRequest, receiveReply, discardInput, setLineSpeed};
    bool tcp_ = false;
    bool repeat_ = false;
    std::vector<std::vector<uint8_t>> slices_;
    std::vector<std::vector<uint8_t>> requests_;
};

// A caller's out-buffer of exactly `size` bytes on the heap, filled with a
// pattern so that bytes the library must not touch can be checked.
class OutBuffer
{
public:
    static constexpr uint8_t kPattern = 0xC3;
    explicit OutBuffer(size_t size) : size_(size), bytes_(new uint8_t[size])
    {
        std::memset(bytes_.get(), kPattern, size);
    }
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool untouched(size_t from = 0) const
    {
        for (size_t i = from; i < size_; ++i)
            if (bytes_[i] != kPattern)
                return false;
        return true;
    }
    // Bytes [0, n) equal `expected`.
    bool holds(const uint8_t *expected, size_t n) const { return n == 0 || std::memcmp(bytes_.get(), expected, n) == 0; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};
