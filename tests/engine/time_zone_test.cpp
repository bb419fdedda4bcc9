// Zone offsets from TZif files past their last listed transition: zones compiled with zic, "slim"
// (transitions only until the footer's rule takes over) and "fat" (transitions up to 2037); every
// zone of the system's database against the C library; footers that are missing or do not read.
#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "scanners/engine/time_zone.h"
#include "test_support.h"

namespace vorlo::engine {
namespace {

namespace fs = std::filesystem;

// zic, the tz compiler (Debian: libc-bin); empty when this system has none.
fs::path zic_program() {
    for (const char* p : {"/usr/sbin/zic", "/usr/bin/zic", "/sbin/zic"})
        if (fs::exists(p)) return p;
    return {};
}

// Compiles `source` into `out` with `-b <bloat>` ("slim" or "fat"); false when zic fails (an
// older zic does not know -b).
bool zic(const fs::path& program, const fs::path& source, const fs::path& out, const char* bloat) {
    const std::string command = "'" + program.string() + "' -b " + bloat + " -d '" + out.string() +
                                "' '" + source.string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The offset the C library gives at `t` for the zone named by TZ (after tzset).
std::int64_t c_library_offset(std::int64_t t) {
    const time_t when = static_cast<time_t>(t);
    struct tm local {};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
}

// Rules as the tz database writes them, and four zones whose footers take each branch of the
// rule reader: northern and southern summers, a rule time below 0 and one above 24 hours.
constexpr const char* kZoneSource = R"(# Rule NAME FROM TO - IN ON AT SAVE LETTER
Rule EU 1977 1980 - Apr Sun>=1 1:00u 1:00 S
Rule EU 1977 only - Sep lastSun 1:00u 0 -
Rule EU 1978 only - Oct 1 1:00u 0 -
Rule EU 1979 1995 - Sep lastSun 1:00u 0 -
Rule EU 1981 max - Mar lastSun 1:00u 1:00 S
Rule EU 1996 max - Oct lastSun 1:00u 0 -
Rule AN 2008 max - Apr Sun>=1 2:00s 0 S
Rule AN 2008 max - Oct Sun>=1 2:00s 1:00 D
Rule Zion 2013 max - Mar Fri>=23 2:00 1:00 D
Rule Zion 2013 max - Oct lastSun 2:00 0 S
Zone Test/Paris 1:00 EU CE%sT
Zone Test/Sydney 10:00 AN AE%sT
Zone Test/Nuuk -2:00 EU -02/-01
Zone Test/Jerusalem 2:00 - IST 2013
			2:00 Zion I%sT
)";

TEST(EngineTimeZones, SlimFilesFollowTheirRuleAfterTheLastTransition) {
    const fs::path program = zic_program();
    if (program.empty()) GTEST_SKIP() << "no zic on this system (Debian: libc-bin)";
    test::TempDir dir;
    write_file(dir.path() / "zones", kZoneSource);
    const fs::path slim = dir.path() / "slim", fat = dir.path() / "fat";
    if (!zic(program, dir.path() / "zones", slim, "slim") ||
        !zic(program, dir.path() / "zones", fat, "fat")) {
        GTEST_SKIP() << program << " cannot write slim and fat files";
    }
    // A slim file stops listing once the rule holds: Paris's last transition is in the 1990s.
    ASSERT_LT(fs::file_size(slim / "Test/Paris"), fs::file_size(fat / "Test/Paris") / 2);

    struct Case {
        const char* zone;
        std::int64_t utc;
        std::int64_t offset;
    };
    const Case cases[] = {
        // 2040-01-15 and 2040-07-01, noon UTC.
        {"Test/Paris", 2210241600, 3600},
        {"Test/Paris", 2224756800, 7200},
        // Summer time from 2040-03-25 01:00 UTC to 2040-10-28 01:00 UTC.
        {"Test/Paris", 2216250000 - 1, 3600},
        {"Test/Paris", 2216250000, 7200},
        {"Test/Paris", 2234998800 - 1, 7200},
        {"Test/Paris", 2234998800, 3600},
        // 2030-07-01: within the fat file's list, past the slim one's.
        {"Test/Paris", 1909137600, 7200},
        {"Test/Sydney", 2210241600, 11 * 3600},
        {"Test/Sydney", 2224756800, 10 * 3600},
        // Summer time ends 2040-03-31 16:00 UTC and starts again 2040-10-06 16:00 UTC.
        {"Test/Sydney", 2216822400 - 1, 11 * 3600},
        {"Test/Sydney", 2216822400, 10 * 3600},
        {"Test/Sydney", 2233152000 - 1, 10 * 3600},
        {"Test/Sydney", 2233152000, 11 * 3600},
        // Footer "<-02>2<-01>,M3.5.0/-1,M10.5.0/0": the same instants as Paris.
        {"Test/Nuuk", 2210241600, -2 * 3600},
        {"Test/Nuuk", 2224756800, -1 * 3600},
        {"Test/Nuuk", 2216250000 - 1, -2 * 3600},
        {"Test/Nuuk", 2216250000, -1 * 3600},
        {"Test/Nuuk", 2234998800 - 1, -1 * 3600},
        {"Test/Nuuk", 2234998800, -2 * 3600},
        // Footer "IST-2IDT,M3.4.4/26,M10.5.0": from Friday 2040-03-23 00:00 UTC to 2040-10-27
        // 23:00 UTC.
        {"Test/Jerusalem", 2216073600 - 1, 2 * 3600},
        {"Test/Jerusalem", 2216073600, 3 * 3600},
        {"Test/Jerusalem", 2234991600 - 1, 3 * 3600},
        {"Test/Jerusalem", 2234991600, 2 * 3600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zone_offset_of(c.zone, c.utc, slim), c.offset) << c.zone << " " << c.utc;
        EXPECT_EQ(zone_offset_of(c.zone, c.utc, fat), c.offset) << c.zone << " fat " << c.utc;
    }

    // Slim and fat agree every 7 hours from 1970 to 2045 (the step walks through the hours of
    // the day and the days of the week).
    for (const char* zone : {"Test/Paris", "Test/Sydney", "Test/Nuuk", "Test/Jerusalem"}) {
        const std::string slim_data = read_whole_file(slim / zone).value();
        const std::string fat_data = read_whole_file(fat / zone).value();
        int differences = 0;
        for (std::int64_t t = 0; t < 2366841600; t += 7 * 3600) {
            const auto s = zone_offset(slim_data, t), f = zone_offset(fat_data, t);
            if (s != f && ++differences <= 3) {
                ADD_FAILURE() << zone << " at " << t << ": slim " << s.value_or(-1) << ", fat "
                              << f.value_or(-1);
            }
        }
        EXPECT_EQ(differences, 0) << zone;
    }
}

// The zones of this system's database: the "Z" lines of tzdata.zi (links name the same files), or
// else zone1970.tab's.
std::vector<std::string> system_zone_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::ifstream zi(folder / "tzdata.zi");
    for (std::string line; std::getline(zi, line);) {
        if (line.rfind("Z ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    if (!names.empty()) return names;
    std::ifstream tab(folder / "zone1970.tab");
    for (std::string line; std::getline(tab, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string codes, place, name;
        if (words >> codes >> place >> name) names.push_back(name);
    }
    return names;
}

// Holds the reader to the C library over one zone file from 1970 to 2100: every four weeks, and on
// both sides of each change of offset the C library shows (found four-weekly, then to the
// second; two changes within four weeks, as in some Ramadan breaks of summer time, can hide
// each other). Gives the number of disagreements, naming the first few.
int differences_from_the_c_library(const std::string& name, const fs::path& file, int& checks) {
    const std::optional<std::string> data = read_whole_file(file);
    if (!data) return 0;
    const test::ScopedEnv tz("TZ", ":" + file.string());
    tzset();
    constexpr std::int64_t kFirst = 0;              // 1970-01-01
    constexpr std::int64_t kLast = 4133980800;      // 2101-01-01
    constexpr std::int64_t kStep = 28 * 24 * 3600;  // four weeks
    int differences = 0;
    const auto check = [&](std::int64_t t, std::int64_t expected) {
        ++checks;
        const std::optional<std::int64_t> got = zone_offset(*data, t);
        if (got != expected && ++differences <= 3) {
            ADD_FAILURE() << file << " at " << t << ": C library " << expected << ", read "
                          << got.value_or(-1);
        }
    };
    std::int64_t before = c_library_offset(kFirst);
    check(kFirst, before);
    for (std::int64_t t = kFirst + kStep; t < kLast; t += kStep) {
        const std::int64_t now = c_library_offset(t);
        if (now != before) {
            // The last second of the old offset, and the first of another.
            std::int64_t low = t - kStep, high = t;
            while (high - low > 1) {
                const std::int64_t mid = low + (high - low) / 2;
                (c_library_offset(mid) == before ? low : high) = mid;
            }
            check(low, before);
            check(high, c_library_offset(high));
        }
        check(t, now);
        before = now;
    }
    if (differences > 0) ADD_FAILURE() << name << ": " << differences << " differences";
    return differences;
}

// Every zone of the system's database read as the C library reads it (the same files, footers
// included). When zic and tzdata.zi are there, slim copies of every zone are compared the same
// way (the C library reading the slim copy): past the year 2037 a slim file may list transitions
// a fat one leaves to its footer, so the two kinds of file are each compared with themselves.
TEST(EngineTimeZones, SystemZonesAgreeWithTheCLibrary) {
    const fs::path folder(kZoneInfoFolder);
    const std::vector<std::string> names = system_zone_names(folder);
    if (names.empty()) GTEST_SKIP() << "no list of zones in " << folder;
    test::TempDir dir;
    const fs::path program = zic_program();
    const fs::path slim = dir.path() / "slim";
    const bool have_slim = !program.empty() && fs::exists(folder / "tzdata.zi") &&
                           zic(program, folder / "tzdata.zi", slim, "slim");
    if (!have_slim) std::cout << "no slim copies: zic or tzdata.zi missing\n";

    int fat_checks = 0, slim_checks = 0, differences = 0;
    for (const std::string& name : names) {
        differences += differences_from_the_c_library(name, folder / name, fat_checks);
        if (have_slim)
            differences += differences_from_the_c_library(name, slim / name, slim_checks);
    }
    tzset();  // back to the zone the process started with
    std::cout << names.size() << " zones: " << fat_checks << " times checked in fat files, "
              << slim_checks << " in slim ones\n";
    EXPECT_GT(fat_checks, 0);
    EXPECT_EQ(differences, 0);
}

// A version 2 file with one transition, at 2000-01-01 00:00 UTC, from +1h (type 0) to +2h (type
// 1), and `footer` after the data (without its closing newline when `closed` is false).
std::string one_transition_file(const std::string& footer, bool closed = true) {
    std::string out;
    const auto u32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    const auto header = [&](std::uint32_t times, std::uint32_t types, std::uint32_t chars) {
        out += "TZif2";
        out.append(15, '\0');
        for (std::uint32_t count : {0u, 0u, 0u, times, types, chars})
            u32(count);
    };
    const auto type = [&](std::int32_t offset, char dst, char abbreviation) {
        u32(static_cast<std::uint32_t>(offset));
        out.push_back(dst);
        out.push_back(abbreviation);
    };
    header(0, 1, 4);  // the 32-bit block: just a type
    type(3600, 0, 0);
    out.append("CET", 4);
    header(1, 2, 9);
    u32(0);
    u32(946684800);  // 64-bit time
    out.push_back(1);
    type(3600, 0, 0);
    type(7200, 1, 4);
    out.append("CET\0CEST", 9);
    out += "\n" + footer + (closed ? "\n" : "");
    return out;
}

TEST(EngineTimeZones, FootersMissingOrNotReadKeepTheLastTransition) {
    constexpr std::int64_t kBefore = 900000000;                         // 1998
    constexpr std::int64_t kWinter = 2210241600, kSummer = 2224756800;  // 2040
    struct Case {
        const char* name;
        std::string file;
        std::int64_t winter, summer;
    };
    const Case cases[] = {
        {"a rule", one_transition_file("CET-1CEST,M3.5.0,M10.5.0/3"), 3600, 7200},
        {"a fixed offset", one_transition_file("<+0530>-5:30"), 19800, 19800},
        {"empty footer", one_transition_file(""), 7200, 7200},
        {"not a rule", one_transition_file("nonsense"), 7200, 7200},
        {"rule times 25 hours apart", one_transition_file("CET-1CEST,M3.5.0/-1,M10.5.0/24"), 7200,
         7200},
        {"footer not closed", one_transition_file("CET-1CEST,M3.5.0,M10.5.0/3", false), 7200, 7200},
        {"no footer", one_transition_file("").substr(0, one_transition_file("").size() - 2), 7200,
         7200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zone_offset(c.file, kBefore), 3600) << c.name;
        EXPECT_EQ(zone_offset(c.file, kWinter), c.winter) << c.name;
        EXPECT_EQ(zone_offset(c.file, kSummer), c.summer) << c.name;
    }
    // Cut anywhere inside the data, the file does not read.
    const std::string whole = one_transition_file("CET-1CEST,M3.5.0,M10.5.0/3");
    for (std::size_t size = 0; size < 44 + 6 + 4; ++size)
        EXPECT_EQ(zone_offset(whole.substr(0, size), kSummer), std::nullopt) << size;
}

}  // namespace
}  // namespace vorlo::engine
