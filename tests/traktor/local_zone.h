#pragma once
// A time zone for the life of the object: TZ set and the C library told (tzset), then TZ put back
// as it was and the library told again.

#include <time.h>

#include <memory>

#include "test_support.h"

namespace vorlo::test {

class LocalZone {
  public:
    explicit LocalZone(const char* zone) : env_(std::make_unique<ScopedEnv>("TZ", zone)) {
        ::tzset();
    }
    ~LocalZone() {
        env_.reset();
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace vorlo::test
