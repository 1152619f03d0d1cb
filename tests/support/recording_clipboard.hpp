#pragma once

#include "platform/clipboard.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::testing {

// What a RecordingClipboard was asked, and the test's hand on the host's clipboard: copies
// "by another program" reach the current watch. Safe from any thread.
class ClipboardLog {
public:
    std::vector<std::string> set_texts() const {
        std::lock_guard lock(mutex_);
        return set_texts_;
    }
    bool watching() const {
        std::lock_guard lock(mutex_);
        return current_ != nullptr;
    }
    int watches_started() const {
        std::lock_guard lock(mutex_);
        return watches_started_;
    }
    std::size_t watch_max_bytes() const {
        std::lock_guard lock(mutex_);
        return watch_max_bytes_;
    }
    // Waits until a watch runs (or none does); false on timeout.
    bool wait_for_watching(bool watching, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return (current_ != nullptr) == watching; });
    }

    // Another program copies `text` on the host: the current watch reports it on its own thread,
    // whatever its size (so the bound that shows is the session's). False when nothing watches.
    bool copy_on_host(std::string text) {
        std::lock_guard lock(mutex_);
        if (!current_) return false;
        current_->push(std::move(text));
        return true;
    }

private:
    friend class RecordingClipboard;

    // A watch with a thread of its own, like a platform's: reports go out on that thread, and
    // none comes after the watch has been destroyed.
    class Watch final : public ClipboardWatch {
    public:
        Watch(std::shared_ptr<ClipboardLog> log, Clipboard::TextCallback on_change)
            : log_(std::move(log)), on_change_(std::move(on_change)), thread_([this] { run(); }) {}
        ~Watch() override {
            log_->forget(this);
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
        void push(std::string text) {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(text));
            }
            wake_.notify_all();
        }

    private:
        void run() {
            std::unique_lock lock(mutex_);
            for (;;) {
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                std::string text = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                on_change_(std::move(text));
                lock.lock();
            }
        }

        std::shared_ptr<ClipboardLog> log_;
        Clipboard::TextCallback on_change_;
        std::mutex mutex_;
        std::condition_variable wake_;
        std::deque<std::string> queue_;
        bool stopping_ = false;
        std::thread thread_;
    };

    void forget(Watch* watch) {
        std::lock_guard lock(mutex_);
        if (current_ == watch) current_ = nullptr;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> set_texts_;
    std::string content_;
    Watch* current_ = nullptr;
    int watches_started_ = 0;
    std::size_t watch_max_bytes_ = 0;
};

// A host clipboard that records what is put on it and can be watched (see ClipboardLog).
class RecordingClipboard final : public Clipboard {
public:
    explicit RecordingClipboard(std::shared_ptr<ClipboardLog> log) : log_(std::move(log)) {}

    std::string get_text() override {
        std::lock_guard lock(log_->mutex_);
        return log_->content_;
    }
    bool set_text(std::string_view text) override {
        std::lock_guard lock(log_->mutex_);
        log_->set_texts_.emplace_back(text);
        log_->content_ = text;
        return true;
    }
    std::unique_ptr<ClipboardWatch> watch(std::size_t max_bytes, TextCallback on_change) override {
        auto watch = std::make_unique<ClipboardLog::Watch>(log_, std::move(on_change));
        std::lock_guard lock(log_->mutex_);
        log_->current_ = watch.get();
        ++log_->watches_started_;
        log_->watch_max_bytes_ = max_bytes;
        log_->changed_.notify_all();
        return watch;
    }

private:
    std::shared_ptr<ClipboardLog> log_;
};

}  // namespace quillfen::testing
