#pragma once
// The bundle's JSON text and its archive, made while the run goes on.
//
// "data" is the bundle's last member, and each source's result is final once its scanner returns.
// So the run hands each result over as soon as it has it: its text is written at once, in pieces,
// each record emptied as soon as its text is out (records take about three times the room of their
// text), and a second thread deflates the pieces while the next scanner runs, dropping each once
// deflated. A result that comes while the text of the one before the previous is still being
// deflated waits for it, so at most one result's text waits beside the one being written. When the
// scans are over, the members before "data" are written and deflated by themselves, and put in
// front (see archive.h for why the two deflate streams join).
//
// The text, byte for byte the same as to_json_text() of the whole bundle:
//   "{" head members (all but "data", in order) ", " "\"data\": {"
//   "\"key\": " result text, the results separated by ", "
//   "}}"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "collector/archive.h"
#include "core/json_value.h"

namespace vorlo {

class BundleArchiver {
  public:
    // How one piece is deflated (tests make it fail), and whether a second thread does it.
    using DeflateStep = std::function<void(Deflater& deflater, std::string_view piece)>;
    struct Options {
        DeflateStep deflate = {};  // empty: Deflater::add
        bool side_thread = true;
    };

    BundleArchiver() : BundleArchiver(Options{}) {}
    // Without a thread to be had (or with side_thread false), the pieces are deflated on the
    // caller's thread as they are handed over.
    explicit BundleArchiver(Options options);
    // Stops the deflating thread, dropping what it has not deflated yet.
    ~BundleArchiver();
    BundleArchiver(const BundleArchiver&) = delete;
    BundleArchiver& operator=(const BundleArchiver&) = delete;

    // Writes `result` as the next member of "data", named `key`, using it up: its records are
    // emptied as their text is written, and the text goes to the deflater in pieces of about
    // PIECE_SIZE bytes, each dropped once deflated. A result whose text cannot be written (text
    // that is not UTF-8) is remembered: archive() then fails with its message, and later results
    // are no longer written. Once the deflating has failed (memory ran out), add() throws
    // std::runtime_error at once, « Impossible de préparer l'archive (…) »: the run ends instead
    // of queuing the rest of its text in memory.
    void add(std::string_view key, JsonValue&& result);
    // The same, leaving `result` as it is (it writes a copy).
    void add(std::string_view key, const JsonValue& result);

    static constexpr std::size_t PIECE_SIZE = 64 << 10;

    // The archive of the whole bundle: the members of `head` except "data", then "data" made of
    // the results added. Waits for the deflating thread; call once. Throws std::runtime_error
    // with the first failure's message.
    std::string archive(const JsonValue& head);

  private:
    void deflate_pieces();
    void deflate(std::string_view piece);
    // Throws the deflater's failure as the run's message.
    [[noreturn]] void throw_deflate_failure() const;
    void hand_over(std::string piece);
    // Waits until the text of every result before the last one added is deflated.
    void wait_for_text_before_last();

    std::size_t results_ = 0;
    std::optional<std::string> text_error_;

    // Shared with the deflating thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> pieces_;
    bool closing_ = false;  // no more pieces: finish the stream
    bool abandon_ = false;  // stop now
    std::condition_variable deflated_one_;
    std::size_t handed_ = 0;             // pieces handed over
    std::size_t deflated_ = 0;           // pieces deflated
    std::size_t last_result_start_ = 0;  // pieces handed before the last result's first
    bool stopped_ = false;               // the thread has ended
    bool inline_ = false;                // no thread: the caller deflates
    DeflateStep step_;

    // Used by the deflating thread only, until it is joined.
    std::exception_ptr failure_;
    Deflater data_;
    std::thread thread_;
};

}  // namespace vorlo
