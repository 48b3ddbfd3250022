// The XML writer and its attribute list, writing to anonymous temporary files.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "XMLContentHandler.h"

namespace {

// Drives XMLFileWriter and Attributes and compares the exact bytes that reach anonymous temporary
// files. A File owns each stream, and contents() reads a stream back from its start. The writer
// holds text in a buffer of its own, so most tests keep it in an inner block: its destructor hands
// over the rest while the stream is still open, and only then are the contents compared.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Everything written to file so far.
std::string contents(FILE* file) {
  std::fflush(file);
  // Switching a stream from writing to reading needs a flush or a reposition in between.
  std::rewind(file);
  std::string text;
  // An int keeps EOF apart from the byte 0xFF. Reading up to the end leaves the position there, so
  // a later write appends.
  for (int c; (c = std::getc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(Attributes, KeepOrderAndDuplicates) {
  Attributes list;
  EXPECT_EQ(list.getLength(), 0);
  list.addAttribute("a", "1");
  list.addAttribute("b", "2");
  list.addAttribute("a", "3");
  EXPECT_EQ(list.getLength(), 3);
  EXPECT_EQ(list.getIndex("a"), 0);
  EXPECT_EQ(list.getIndex("b"), 1);
  EXPECT_EQ(list.getIndex("A"), -1);
  EXPECT_EQ(list.getName(2), "a");
  EXPECT_EQ(list.getValue(2), "3");
  // A lookup by name finds the first duplicate; the later "3" is reached by index 2 only.
  EXPECT_EQ(list.getValue("a"), "1");
  EXPECT_EQ(list.getValue("missing"), "");
  // With three entries the valid indexes are 0 to 2; one past either end gives an empty value.
  EXPECT_EQ(list.getValue(3), "");
  EXPECT_EQ(list.getValue(-1), "");
}

TEST(XMLFileWriter, WritesTagsAndEscapesValuesAndText) {
  const File file(std::tmpfile());
  {
    XMLFileWriter writer(file.get());
    Attributes list;
    list.addAttribute("Name", "a&b<c>\"d\"");
    list.addAttribute("Other", "plain");
    writer.startElement("root", &list);
    // Tag names go out as given, so this & stays bare; only values and text are escaped.
    writer.startElement("x&y", nullptr);
    writer.characters("1 < 2 & 3 > \"0\"", 0, 100);
    writer.endElement("x&y");
    writer.endElement("root");
  }
  EXPECT_EQ(contents(file.get()),
            "<root Name=\"a&amp;b&lt;c&gt;&quot;d&quot;\" Other=\"plain\">"
            "<x&y>1 &lt; 2 &amp; 3 &gt; &quot;0&quot;</x&y></root>");
}

TEST(XMLFileWriter, CharactersWritesThePartAskedFor) {
  const File file(std::tmpfile());
  {
    XMLFileWriter writer(file.get());
    // Start, then count: 1 and 3 give "bcd", 4 and 10 give "ef".
    writer.characters("abcdef", 1, 3);
    writer.characters("abcdef", 4, 10);  // runs past the end: to the end only
  }
  EXPECT_EQ(contents(file.get()), "bcdef");
}

TEST(XMLFileWriter, OnlyTheLastWhitespaceGoesBeforeTheNextTag) {
  const File file(std::tmpfile());
  {
    XMLFileWriter writer(file.get());
    writer.ignorableWhitespace("\n\n", 0, 2);
    // Replaces the pending line feeds with the two characters from index 1, a space and a tab.
    writer.ignorableWhitespace("  \t", 1, 2);
    writer.ignorableWhitespace(" ", 0, 2);  // outside its text: ignored
    writer.characters("x", 0, 1);           // text does not write it
    writer.startElement("a", nullptr);
    writer.endElement("a");                 // written once only
    writer.ignorableWhitespace("\n", 0, 1);  // dropped at destruction
  }
  EXPECT_EQ(contents(file.get()), "x \t<a></a>");
}

TEST(XMLFileWriter, LongTextBypassesTheBufferInOrder) {
  const File file(std::tmpfile());
  const std::string longText(50000, 'x');
  {
    XMLFileWriter writer(file.get());
    writer.output("<");
    // The "<" may still be buffered here and has to reach the file before the long text.
    writer.output(longText);
    writer.output(">");
  }
  EXPECT_EQ(contents(file.get()), "<" + longText + ">");
}

TEST(XMLFileWriter, TextStaysBufferedUntilFlushedOrDestroyed) {
  const File first(std::tmpfile());
  const File second(std::tmpfile());
  {
    XMLFileWriter writer;
    writer.setFileHandle(first.get());
    writer.output("one");
    // contents() flushes the stream itself, so an empty result shows that the writer still holds
    // the text.
    EXPECT_EQ(contents(first.get()), "");
    writer.setFileHandle(second.get());
    EXPECT_EQ(contents(first.get()), "one");
    writer.output("two");
    writer.flush();
    EXPECT_EQ(contents(second.get()), "two");
    writer.output("three");
  }
  EXPECT_EQ(contents(second.get()), "twothree");
}

TEST(XMLFileWriter, ShortWriteIsReported) {
  const File full(std::fopen("/dev/full", "w"));
  ASSERT_TRUE(full);
  // Without a stdio buffer the write fails at once; otherwise the five bytes would be accepted and
  // the error would surface only later.
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();
  {
    XMLFileWriter writer(full.get());
    writer.output("hello");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "XMLFileWriter: Failed to write output (0 of 5 bytes written)\n");
}

}  // namespace
