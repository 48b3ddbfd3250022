// The manifest of a packed sequence: a small text file <name>.manifest that
// packRef renames into place after the .2bpb, .vld and .idx files of one
// packing. It ties the set together (the size and checksum of each file) and
// keeps what the three files do not: the number of positions and the name,
// start and length of every record, the one record of a single-record FASTA
// file included.
//
// Text, one item per line, fields separated by one tab:
//   packRef manifest	2
//   positions	<positions packed, valid or not>
//   file	2bpb	<bytes>	<checksum>
//   file	vld	<bytes>	<checksum>
//   file	idx	<bytes>	<checksum>        (only for a file with an .idx)
//   record	<start>	<length>	<name>       (one per record, in file order)
//   checksum	<checksum>                   (of every byte above this line)
// Numbers are decimal, checksums 16 lower-case hexadecimal digits
// (packedChecksum). A record's name is its header's first word without the
// '>' (the .idx name without its first character); it is the rest of the
// line, so it may hold a tab, as an .idx name may.
//
// Version 1, written by earlier releases, has no checksum line; it is read
// as well. In both versions the readers compare the records with the files
// the manifest covers: the .idx names and starts, or for a single record the
// first word of the .vld comment line.
//
// A packed directory written before manifests existed has none: its files
// load as they always did, unchecked.
//
// A set being published: packRef writes the new files as <file>.pending and
// the new manifest as <name>.manifest.pending, then renames each pending
// file over its final name, the manifest last. A pending manifest means that
// the new set is complete, each file under its pending name or already under
// its final one; the readers take it so (resolvePackedSet), and the next
// packRef run of that name finishes the renames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr const char* manifestSuffix = ".manifest";
constexpr const char* pendingSuffix = ".pending";

// Checksum of a file's bytes: the bytes as little-endian 64-bit words, the
// last one padded with zero bytes, h = 0x9E3779B97F4A7C15 XOR size, then for
// each word w: h = rotate-left(h XOR w, 29) * 0xBF58476D1CE4E5B9; finally
// h XOR (h >> 32). Word-wise, so checking a genome costs little beside
// mapping it.
uint64_t packedChecksum(const void* data, size_t size);

struct PackedRecord {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string name;  // without the '>'
};

struct PackedFileEntry {
  std::string suffix;  // "2bpb", "vld" or "idx"
  uint64_t size = 0;
  uint64_t checksum = 0;
};

struct PackedManifest {
  int version = 2;  // formatManifest writes version 2 whatever this holds
  uint64_t positions = 0;
  std::vector<PackedFileEntry> files;
  std::vector<PackedRecord> records;
};

std::string formatManifest(const PackedManifest& manifest);

// Parses manifest text; false, with problem saying what is wrong (and on
// which line), when it is not a manifest of this format.
bool parseManifest(const std::string& text, PackedManifest& manifest, std::string& problem);

// Where the files of the packed sequence at path (without extension) are
// read from: their final names, or while a set is being published (a
// pending manifest exists) the pending name of each file not yet renamed.
struct PackedSetPaths {
  std::string words;     // .2bpb
  std::string valid;     // .vld
  std::string index;     // .idx
  std::string manifest;  // .manifest
  bool pending = false;
};
PackedSetPaths resolvePackedSet(const std::string& path);

// Whether the manifest file at manifestPath lists an .idx file (false when
// it cannot be read); for a pending manifest, before it is checked.
bool manifestListsIndex(const std::string& manifestPath);

// For the packed sequence at path (without extension): nothing when there is
// no manifest (an older packed directory). Otherwise the manifest, after
// checking that every file it lists has its size and checksum, that an .idx
// exists exactly when it lists one, that its records lie one after another
// over its positions, which fill the .2bpb file, and that its records are
// those of the .idx (or of the .vld comment line). A manifest that cannot be
// read or parsed, or a file that does not match it (a mix of two packings),
// fails with status 1 and a message naming the file and the reason; messages
// about the records begin "Error in <caller>: ", the others "Error in
// loadPackedSet: ".
std::optional<PackedManifest> loadPackedSet(const std::string& path, const std::string& caller = "loadPackedSet");
