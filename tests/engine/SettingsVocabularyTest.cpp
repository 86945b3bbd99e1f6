// The settings vocabulary: named ratios both ways, the job list within its folder and
// which paths are clips.

#include <gtest/gtest.h>

#include <string>

#include "engine/settings/SettingsVocabulary.h"
#include "platform/Paths.h"

namespace {

TEST(Vocabulary, NamedRatiosAreFoundByExactNameAndExactValue) {
    for (const auto& named : vocabulary::namedRatios) {
        EXPECT_EQ(vocabulary::ratioNamed(named.name), &named) << named.name;
        EXPECT_EQ(vocabulary::ratioWithValue(named.value), &named) << named.name;
    }
    EXPECT_EQ(vocabulary::ratioNamed("16:9")->value, 16.0 / 9.0);
    for (const char* name : {"21:9", "16:9 ", "4:3\r", ""}) {
        EXPECT_EQ(vocabulary::ratioNamed(name), nullptr) << "[" << name << "]";
    }
    // A ratio read back from its six decimals is no longer the named one.
    EXPECT_EQ(vocabulary::ratioWithValue(1.777778), nullptr);
}

TEST(Vocabulary, JobListPathAndItsFolder) {
    // Joined and split with the system's separator: "\" on Windows.
    const std::string sep(1, platform::pathSeparator);
    EXPECT_EQ(vocabulary::jobListPathIn("/data/vd"), "/data/vd" + sep + "VirtualDub.jobs");
    EXPECT_EQ(vocabulary::jobListPathIn(sep), sep + sep + "VirtualDub.jobs");
    const struct {
        std::string path;
        std::string folder;
    } cases[] = {{"/data/vd" + sep + "VirtualDub.jobs", "/data/vd"},
                 {sep + sep + "VirtualDub.jobs", sep},
                 {"/data/vd" + sep, "/data/vd"},
                 {"VirtualDub.jobs", "VirtualDub.jobs"}};
    for (const auto& c : cases) {
        EXPECT_EQ(vocabulary::jobListDirectory(c.path), c.folder) << c.path;
    }
}

TEST(Vocabulary, ClipPathsEndInD2vInAnyLetterCase) {
    for (const char* path : {"a.d2v", "A.D2V", "/v/x.D2v", ".d2v", "dir.d2v/x.d2V"}) {
        EXPECT_TRUE(vocabulary::isD2vPath(path)) << path;
    }
    for (const char* path : {"", "d2v", "a.d2", "a.d2v.bak", "a.avs", "a_d2v", "a.d3v", "a.d2v "}) {
        EXPECT_FALSE(vocabulary::isD2vPath(path)) << path;
    }
}

}  // namespace
