#pragma once

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

// Takes what the code under test writes to std::cout, for as long as the
// object lives. Only std::cout's buffer is swapped: GoogleTest prints its
// failures through C stdio, so a failing assertion still shows its message
// whether or not a capture is open around it.
//
// The buffer keeps no put area and takes every write under a lock, so
// threads may write at once. `discard` keeps nothing, for tests that log
// millions of lines.
class ConsoleCapture {
public:
    enum Mode { keep, discard };

    explicit ConsoleCapture(Mode mode = keep) : buffer_(mode) {
        std::cout.flush();
        saved_ = std::cout.rdbuf(&buffer_);
    }
    ~ConsoleCapture() { std::cout.rdbuf(saved_); }

    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // What was written so far; the capture goes on.
    std::string text() const { return buffer_.text(); }

    // What was written so far, and a fresh start.
    std::string take() { return buffer_.take(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(Mode mode) : mode_(mode) {}

        std::string text() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return text_;
        }
        std::string take() {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string taken;
            taken.swap(text_);
            return taken;
        }

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            if (mode_ == keep) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.push_back(traits_type::to_char_type(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            if (mode_ == keep) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(s, static_cast<std::size_t>(n));
            }
            return n;
        }

    private:
        const Mode mode_;
        mutable std::mutex mutex_;
        std::string text_;
    };

    Buffer buffer_;
    std::streambuf* saved_ = nullptr;
};
