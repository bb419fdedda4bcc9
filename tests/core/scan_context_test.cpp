#include "core/scan_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace vorlo {
namespace {

// A real run looks for other drives in the system's volumes folder, unless VORLO_VOLUMES_DIR
// names another one; set but empty, it names none.
TEST(ScanContext, ForThisUserTakesTheVolumesFolderFromTheSystemOrTheEnvironment) {
    const std::string system_folder(platform::volumes_folder());
    struct Case {
        std::optional<std::string> variable;
        std::string volumes;
    };
    for (const Case& c : {Case{std::nullopt, system_folder}, Case{"", system_folder},
                          Case{"/tmp/drives", "/tmp/drives"}}) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        const test::ScopedEnv env("VORLO_VOLUMES_DIR", c.variable);
        EXPECT_EQ(ScanContext::for_this_user(true).volumes.string(), c.volumes);
    }
}

}  // namespace
}  // namespace vorlo
