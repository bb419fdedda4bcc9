#pragma once
// The track identifier of a path (the first 16 hex digits of its SHA-256 digest, as hash_path in
// core/track_id.h) for loops over many paths: the digest is set up once per hasher rather than
// once per path, which is most of the cost of a short path. One hasher per thread.

#include <memory>
#include <string>
#include <string_view>

namespace vorlo::rekordbox {

class PathHasher {
  public:
    PathHasher();
    ~PathHasher();
    PathHasher(const PathHasher&) = delete;
    PathHasher& operator=(const PathHasher&) = delete;

    std::string operator()(std::string_view path);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorlo::rekordbox
