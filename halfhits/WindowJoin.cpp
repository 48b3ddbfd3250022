#include "WindowJoin.h"

#include <cstdlib>

namespace halfhits {
namespace {

bool isJunction(const good_t& record) { return std::abs(record.kind) <= 2; }
bool isExonic(const good_t& record) { return std::abs(record.kind) == 3; }

// Joins one record of a later window into the records of a read.
void joinRecord(std::vector<good_t>& records, const good_t& record) {
  for (good_t& held : records) {
    if (held.kind != record.kind) continue;
    if (isJunction(record) && held.left == record.left && held.right == record.right) return;
    if (isExonic(record) && record.left <= held.right + 1 && record.right + 1 >= held.left) {
      held.left = std::min(held.left, record.left);
      held.right = std::max(held.right, record.right);
      return;
    }
  }
  records.push_back(record);
}

}  // namespace

good_map joinWindow(good_map earlier, good_map later) {
  // Both maps in read order: each read is found (or placed) right at the hint.
  auto hint = earlier.begin();
  for (auto& [read, records] : later) {
    while (hint != earlier.end() && hint->first < read) ++hint;
    if (hint == earlier.end() || hint->first != read) {
      hint = earlier.emplace_hint(hint, read, std::move(records));
      continue;
    }
    for (const good_t& record : records) joinRecord(hint->second, record);
  }
  return earlier;
}

}  // namespace halfhits
