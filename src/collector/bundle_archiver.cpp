#include "collector/bundle_archiver.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/json_writer.h"

namespace vorlo {

namespace {

// Appends `"key": ` (the key written as a JSON string).
Result<void> append_key(std::string_view key, std::string& out) {
    if (auto r = append_json(JsonValue(key), out); !r) return r;
    out.append(": ");
    return {};
}

}  // namespace

BundleArchiver::BundleArchiver(Options options) : step_(std::move(options.deflate)) {
    inline_ = !options.side_thread;
    if (inline_) return;
    try {
        thread_ = std::thread([this] { deflate_pieces(); });
    } catch (const std::system_error&) {  // no thread to be had: deflate as the text is written
        inline_ = true;
    }
}

void BundleArchiver::deflate(std::string_view piece) {
    if (step_) {
        step_(data_, piece);
    } else {
        data_.add(piece);
    }
}

void BundleArchiver::throw_deflate_failure() const {
    std::string why = "compression";
    try {
        std::rethrow_exception(failure_);
    } catch (const std::bad_alloc&) {
        why = "mémoire insuffisante";
    } catch (const std::exception& e) {
        // The deflater's own messages already say what failed.
        if (std::string_view(e.what()).starts_with("Impossible de préparer l'archive")) throw;
        why = e.what();
    } catch (...) {
    }
    throw std::runtime_error("Impossible de préparer l'archive (" + why + ")");
}

BundleArchiver::~BundleArchiver() {
    {
        const std::lock_guard lock(mutex_);
        abandon_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BundleArchiver::deflate_pieces() {
    try {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return abandon_ || closing_ || !pieces_.empty(); });
                if (abandon_) break;
                if (pieces_.empty()) {  // closing, and everything is deflated
                    lock.unlock();
                    data_.finish(true);
                    break;
                }
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            deflate(piece);
            piece = std::string();  // dropped once deflated
            {
                const std::lock_guard lock(mutex_);
                ++deflated_;
            }
            deflated_one_.notify_all();
        }
    } catch (...) {
        failure_ = std::current_exception();  // read after the thread is joined
    }
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    deflated_one_.notify_all();
}

void BundleArchiver::hand_over(std::string piece) {
    if (inline_) {
        if (failure_) throw_deflate_failure();
        try {
            deflate(piece);
        } catch (...) {
            failure_ = std::current_exception();
            throw_deflate_failure();
        }
        ++handed_;
        ++deflated_;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // The thread has stopped before being told to close: its deflating failed. What it
        // wrote before it set stopped_ (failure_) is seen under the same lock.
        if (stopped_ && failure_) throw_deflate_failure();
        pieces_.push_back(std::move(piece));
        ++handed_;
    }
    wake_.notify_all();
}

void BundleArchiver::wait_for_text_before_last() {
    // At most one result's text waits beside the one being written: a deflater that falls behind
    // (a busy machine) holds the run back rather than letting texts pile up. Normally the
    // previous text was deflated while the last scanner ran, and nothing waits.
    if (inline_) return;
    std::unique_lock lock(mutex_);
    deflated_one_.wait(lock, [this] { return deflated_ >= last_result_start_ || stopped_; });
    if (stopped_ && failure_) throw_deflate_failure();
    last_result_start_ = handed_;
}

void BundleArchiver::add(std::string_view key, JsonValue&& result) {
    const bool first = results_++ == 0;
    if (text_error_) return;
    wait_for_text_before_last();
    std::string piece;
    piece.reserve(PIECE_SIZE + PIECE_SIZE / 8);
    if (!first) piece.append(", ");
    Result<void> written = append_key(key, piece);
    if (written) {
        written =
            append_json_in_pieces(std::move(result), piece, PIECE_SIZE, [&](std::string& out) {
                hand_over(std::move(out));
                out = std::string();
                out.reserve(PIECE_SIZE + PIECE_SIZE / 8);
            });
    }
    if (!written) {
        text_error_ = written.error().message;
        return;
    }
    hand_over(std::move(piece));
}

void BundleArchiver::add(std::string_view key, const JsonValue& result) {
    add(key, JsonValue(result));
}

std::string BundleArchiver::archive(const JsonValue& head) {
    if (!text_error_) {
        wait_for_text_before_last();
        hand_over("}}");
    }
    {
        const std::lock_guard lock(mutex_);
        if (text_error_) {
            abandon_ = true;
        } else {
            closing_ = true;
        }
    }
    wake_.notify_all();

    // The head members while the last pieces are deflated.
    std::string head_text = "{";
    if (!text_error_) {
        bool any = false;
        for (const JsonMember& m : head.as_object()) {
            if (m.key == "data") continue;
            if (any) head_text.append(", ");
            any = true;
            Result<void> written = append_key(m.key, head_text);
            if (written) written = append_json(m.value, head_text);
            if (!written) {
                text_error_ = written.error().message;
                break;
            }
        }
        if (any) head_text.append(", ");
        head_text.append("\"data\": {");
    }

    if (thread_.joinable()) thread_.join();
    if (text_error_) throw std::runtime_error(*text_error_);
    if (failure_) throw_deflate_failure();
    if (inline_) {
        try {
            data_.finish(true);
        } catch (...) {
            failure_ = std::current_exception();
            throw_deflate_failure();
        }
    }

    Deflater head_deflate;
    head_deflate.add(head_text);
    head_deflate.finish(false);
    const std::uint32_t crc = combine_crc(head_deflate.crc(), data_.crc(), data_.size());
    const std::string data = data_.take_compressed();  // the archive holds its copy
    return zip_bundle_entry(head_deflate.compressed(), data, crc,
                            head_deflate.size() + data_.size());
}

}  // namespace vorlo
