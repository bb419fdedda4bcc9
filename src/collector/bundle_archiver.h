#pragma once
// The bundle's JSON text and its archive, made while the run goes on.
//
// "data" is the bundle's last member, and each source's result is final once its scanner returns.
// So the run hands each result over as soon as it has it: its text is written at once (the run
// then drops the result's records, which take about four times the room of their text), and a
// second thread deflates that text while the next scanner runs and drops it in turn. A result
// that comes while the previous text is still being deflated waits for it, so at most one text
// waits for the deflater. When the scans are over, the members before "data" are written and
// deflated by themselves, and put in front (see archive.h for why the two deflate streams join).
//
// The text, byte for byte the same as to_json_text() of the whole bundle:
//   "{" head members (all but "data", in order) ", " "\"data\": {"
//   "\"key\": " result text, the results separated by ", "
//   "}}"

#include <condition_variable>
#include <deque>
#include <exception>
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
    BundleArchiver();
    // Stops the deflating thread, dropping what it has not deflated yet.
    ~BundleArchiver();
    BundleArchiver(const BundleArchiver&) = delete;
    BundleArchiver& operator=(const BundleArchiver&) = delete;

    // Writes `result` as the next member of "data", named `key`. A result whose text cannot be
    // written (text that is not UTF-8) is remembered: archive() then fails with its message, and
    // later results are no longer written.
    void add(std::string_view key, const JsonValue& result);

    // The archive of the whole bundle: the members of `head` except "data", then "data" made of
    // the results added. Waits for the deflating thread; call once. Throws std::runtime_error
    // with the first failure's message.
    std::string archive(const JsonValue& head);

  private:
    void deflate_pieces();
    void hand_over(std::string piece);

    std::size_t results_ = 0;
    std::optional<std::string> text_error_;

    // Shared with the deflating thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> pieces_;
    bool closing_ = false;  // no more pieces: finish the stream
    bool abandon_ = false;  // stop now
    std::condition_variable deflated_one_;
    std::size_t handed_ = 0;    // pieces handed over
    std::size_t deflated_ = 0;  // pieces deflated
    bool stopped_ = false;      // the thread has ended

    // Used by the deflating thread only, until it is joined.
    std::exception_ptr failure_;
    Deflater data_;
    std::thread thread_;
};

}  // namespace vorlo
