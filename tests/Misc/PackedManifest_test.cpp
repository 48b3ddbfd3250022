// The manifest that ties the files of one packing together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "PackedManifest.h"
#include "TestSupport.h"

using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

// Manifests on disk store these sums, so a change in the function would make packings that are
// already written be refused. The fixed values catch that, which a comparison of the function with
// itself could not.
TEST(PackedManifest, ChecksumsOfSmallTexts) {
  // Worked out separately from the definition in the header.
  EXPECT_EQ(packedChecksum("", 0), 0x9e3779b9e17d05acull);
  EXPECT_EQ(packedChecksum("A", 1), 0x52e788cebd5c9971ull);
  EXPECT_EQ(packedChecksum("ACGTACGT", 8), 0xe54da8246fdae683ull);
  EXPECT_EQ(packedChecksum("ACGTACGTA", 9), 0x2689e0a6c8a1ffa5ull);
}

TEST(PackedManifest, FormatsAndParsesEveryItem) {
  PackedManifest manifest;
  manifest.positions = 1016;
  manifest.files = {{"2bpb", 256, 0x0123456789abcdefull}, {"vld", 30, 1}, {"idx", 20, 2}};
  // Each record has a start, a length and a name, and 1000 + 16 gives the 1016 positions. The name
  // is the last field of its line, so a tab within it is kept and does not split it.
  manifest.records = {{0, 1000, "chr1"}, {1000, 16, "chr2\twith a tab"}};
  const std::string text = formatManifest(manifest);
  const std::string covered =
      "packRef manifest\t2\npositions\t1016\n"
      "file\t2bpb\t256\t0123456789abcdef\nfile\tvld\t30\t0000000000000001\nfile\tidx\t20\t0000000000000002\n"
      "record\t0\t1000\tchr1\nrecord\t1000\t16\tchr2\twith a tab\n";
  // Sixteen hex digits and the terminating null. Leading zeros are kept, so a checksum of 1 is
  // written as 0000000000000001.
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx",
                static_cast<unsigned long long>(packedChecksum(covered.data(), covered.size())));
  EXPECT_EQ(text, covered + "checksum\t" + checksum + "\n");
  PackedManifest parsed;
  std::string problem;
  ASSERT_TRUE(parseManifest(text, parsed, problem)) << problem;
  EXPECT_EQ(parsed.version, 2);
  // Comparing the text formatted again checks all fields at once, including the order of files and
  // records.
  EXPECT_EQ(formatManifest(parsed), text);

  // Version 1 (earlier releases): the same lines without the checksum.
  std::string older = covered;
  // The first "\t2\n" is the one in the header line, so only the version changes. covered has no
  // checksum line, as version 1 requires.
  older.replace(older.find("\t2\n"), 3, "\t1\n");
  // parsed still holds the first manifest, so parsing must replace its lists; adding to them would
  // double the lines in the next comparison.
  ASSERT_TRUE(parseManifest(older, parsed, problem)) << problem;
  EXPECT_EQ(parsed.version, 1);
  // A manifest read as version 1 is written out as version 2, with a checksum.
  EXPECT_EQ(formatManifest(parsed), text);
}

TEST(PackedManifest, TheChecksumCoversEveryLine) {
  PackedManifest manifest;
  manifest.positions = 4;
  manifest.files = {{"2bpb", 4, 1}, {"vld", 11, 2}};
  manifest.records = {{0, 4, "chr1"}};
  const std::string text = formatManifest(manifest);
  // Searches from the end, and takes the line together with its line feed.
  const std::string checksumLine = text.substr(text.rfind("checksum\t"));
  // The second row lacks only the last line feed, and that already counts as no checksum line.
  // Changing "0 4" to "1 3" keeps the record's end at 4 and the text's length, so only the
  // checksum can tell. The last row has a correct checksum line that is no longer the last line.
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {text.substr(0, text.size() - checksumLine.size()), "no checksum line ends it"},
      {text.substr(0, text.size() - 1), "no checksum line ends it"},
      {std::string(text).replace(text.find("chr1"), 4, "chr2"), "its checksum does not match its lines"},
      {std::string(text).replace(text.find("positions\t4"), 11, "positions\t5"), "its checksum does not match"},
      {std::string(text).replace(text.find("\t0\t4\t"), 5, "\t1\t3\t"), "its checksum does not match"},
      {text + "record\t4\t0\tx\n", "no checksum line ends it"},
  };
  for (const auto& c : cases) {
    PackedManifest parsed;
    std::string problem;
    EXPECT_FALSE(parseManifest(c.text, parsed, problem)) << c.text;
    EXPECT_THAT(problem, HasSubstr(c.problem)) << c.text;
  }
}

TEST(PackedManifest, RefusesWhatIsNoManifest) {
  // Version 1 needs no checksum, so the faulty lines below are reached and reported by number
  // instead of failing on a missing checksum first.
  const std::string head = "packRef manifest\t1\n";
  const std::string files = "file\t2bpb\t4\t0000000000000000\nfile\tvld\t2\t0000000000000000\n";
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "empty manifest"},
      {"packRef manifest\t3\n", "no manifest header on line 1"},
      {head + files, "no position count"},
      {head + "positions\t12x\n" + files, "bad position count on line 2"},
      {head + "positions\t1\nfile\tfa\t4\t0000000000000000\n", "bad file line on line 3"},
      {head + "positions\t1\nfile\t2bpb\t4\t00000000\n", "bad file line on line 3"},
      {head + "positions\t1\n" + files + "record\t0\tten\tchr1\n", "bad record line on line 5"},
      {head + "positions\t1\nsomething\n", "unknown line on line 3"},
      {head + "positions\t1\nfile\tvld\t2\t0000000000000000\n", "no .2bpb or .vld file listed"},
  };
  for (const auto& c : cases) {
    PackedManifest parsed;
    std::string problem;
    EXPECT_FALSE(parseManifest(c.text, parsed, problem)) << c.text;
    EXPECT_THAT(problem, HasSubstr(c.problem)) << c.text;
  }
}

namespace {

// A packing of "ACGT" under path, with its manifest.
void writeSet(const std::string& path, bool withIndex) {
  // The length is given because the literal holds NUL bytes, at the first of which a plain
  // conversion to string would stop.
  const std::string words("\x00\x00\x00\x1b", 4);
  const std::string regions = std::string(">x\n") + std::string("\x00\x00\x00\x00\x03\x00\x00\x00", 8);
  writeFile(path + ".2bpb", words);
  writeFile(path + ".vld", regions);
  PackedManifest manifest;
  manifest.positions = 4;
  // Sizes and checksums are taken from the very bytes written above, so the set matches until a
  // test changes a file.
  manifest.files = {{"2bpb", 4, packedChecksum(words.data(), 4)}, {"vld", regions.size(), packedChecksum(regions.data(), regions.size())}};
  // Without the index an .idx file from an earlier call stays where it is; callers that need it
  // gone remove it themselves.
  if (withIndex) {
    writeFile(path + ".idx", "0\t>x\n");
    manifest.files.push_back({"idx", 5, packedChecksum("0\t>x\n", 5)});
  }
  manifest.records = {{0, 4, "x"}};
  writeFile(path + manifestSuffix, formatManifest(manifest));
}

}  // namespace

TEST(PackedManifest, AnOlderPackingWithoutManifestLoadsUnchecked) {
  const TempDir dir;
  // The content does not matter: with no manifest there is nothing to compare it with, and an
  // empty optional is returned instead of ending the process.
  writeFile(dir.file("g.fa.2bpb"), "1234");
  EXPECT_FALSE(loadPackedSet(dir.file("g.fa")).has_value());
}

TEST(PackedManifest, AMatchingSetLoads) {
  const TempDir dir;
  for (const bool withIndex : {false, true}) {
    writeSet(dir.file("g.fa"), withIndex);
    const auto manifest = loadPackedSet(dir.file("g.fa"));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->positions, 4u);
    ASSERT_EQ(manifest->records.size(), 1u);
    EXPECT_EQ(manifest->records[0].name, "x");
    // An index that the manifest does not list is refused, as the test below shows. Removing it
    // keeps the two passes independent of their order.
    std::remove(dir.file("g.fa.idx").c_str());
  }
}

TEST(PackedManifestDeathTest, AMixOfTwoPackingsIsRefusedNamingTheFile) {
  const TempDir dir;
  const std::string path = dir.file("g.fa");
  writeSet(path, true);
  // The size still agrees with the manifest, so only the checksum can give the change away.
  writeFile(path + ".2bpb", std::string("\x00\x00\x00\x1c", 4));  // same size, other bases
  EXPECT_PROGRAM_EXIT(loadPackedSet(path), testing::ExitedWithCode(1),
              HasSubstr("file " + path + ".2bpb does not belong to the packing of " + path + ".manifest"));
  // Writes the bases back as they were and leaves the index out of the manifest. The .idx file is
  // then there but not listed, and is refused even though its content would fit.
  writeSet(path, false);
  writeFile(path + ".idx", "0\t>x\n");
  EXPECT_PROGRAM_EXIT(loadPackedSet(path), testing::ExitedWithCode(1),
              HasSubstr("file " + path + ".idx does not belong to the packing"));
  // The opposite case: the index is listed but its file is gone.
  writeSet(path, true);
  std::remove((path + ".idx").c_str());
  EXPECT_PROGRAM_EXIT(loadPackedSet(path), testing::ExitedWithCode(1),
              HasSubstr("could not read file " + path + ".idx listed in " + path + ".manifest: No such file"));
  // A header alone has no position count, so parsing fails and the manifest is reported as
  // damaged, not treated as absent.
  writeFile(path + manifestSuffix, "packRef manifest\t1\n");
  EXPECT_PROGRAM_EXIT(loadPackedSet(path), testing::ExitedWithCode(1), HasSubstr("damaged manifest " + path + ".manifest"));
}
