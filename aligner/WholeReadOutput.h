// Whole-read alignment (korva -v K): the writers of its outputs, one line
// or a few SAM records per read, in read order (aligner/USAGE.md, "Whole
// reads").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KORVA_outer.h"
#include "PackedGenome.h"
#include "WholeReadTable.h"

// One read as the writers take it.
struct WholeReadLine {
  uint64_t number;  // in the whole source, from 1
  uint32_t read;    // in the batch, from 1
  const char* name;  // as the source names it ("" when it names none)
  const char* sequence;
  const char* quality;  // null without
  // The read's kept alignments, in genome order.
  const KeptAlignment* first;
  const KeptAlignment* last;
};

class WholeReadWriter {
 public:
  virtual ~WholeReadWriter() = default;
  // Whether the output lists alignments beyond the primary one.
  virtual bool listsAlignments() const = 0;
  virtual void startBatch(uint64_t readsBefore) = 0;
  virtual void writeRead(const WholeReadLine& line, const WholeReadResults& results,
                         MatchPositionTranslator& translator) = 0;
  // Called a few reads before writeRead of read (length bases), so that the
  // writer can have the memory it will read loaded meanwhile.
  virtual void prefetch(const WholeReadResults&, uint32_t /*read*/, int /*length*/) const {}
  // Publishes the output once every batch is written; a write error ends
  // the process with status 1 and leaves no output behind.
  virtual void finish() = 0;
};

// The writer that the output name chooses: SAM or BAM for a name that
// MatchTable::writesSam takes, else the whole-read multi-hit format with
// multi, else the whole-read format. settings.genome must outlive it.
std::unique_ptr<WholeReadWriter> makeWholeReadWriter(const std::string& outputFile, bool multi,
                                                     const OutputSettings& settings);
