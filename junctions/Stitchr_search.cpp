// The junction search over the seeds of MIX 0 and MIX 1, and the merge of
// their results.
#include "Stitchr_search.h"

#include <algorithm>

#include "Stitchr_index.h"
#include "Stitchr_utils.h"

namespace {

// Splice signals on the forward chromosome strand, by site list: list 0 an
// intron GT..AG, list 1 an intron CT..AC (a gene on the reverse strand).
constexpr const char* donorSignal[2] = {"GT", "CT"};     // the intron's first two bases
constexpr const char* acceptorSignal[2] = {"AG", "AC"};  // the intron's last two bases


// Largest distance at which the remaining n bases of a read are looked for.
int distanceLimit(int n) {
  if (n <= 15) return 20000;
  if (n <= 20) return 100000;
  return 400000;
}

// Every read of the chromosome goes through these two: a position outside
// the sequence matches nothing.
bool baseIs(const std::string& chromosome, long x, char c) {
  return x >= 0 && x < static_cast<long>(chromosome.size()) && chromosome[static_cast<size_t>(x)] == c;
}

bool signalAt(const std::string& chromosome, long x, const char* signal) {
  return baseIs(chromosome, x, signal[0]) && baseIs(chromosome, x + 1, signal[1]);
}

// count read bases from readFrom match the chromosome from chromFrom on,
// both walking in direction step (+1 or -1).
bool restMatches(const std::string& read, int readFrom, const std::string& chromosome, long chromFrom,
                 int step, int count) {
  for (int t = 0; t < count; ++t) {
    if (!baseIs(chromosome, chromFrom + step * t, read[static_cast<size_t>(readFrom + step * t)])) return false;
  }
  return true;
}

// A place where the extension passed a splice signal.
struct site_t {
  int readIndex;
  int chromIndex;
};

// The state of one seed, its buffers reused from seed to seed.
struct seed_state_t {
  std::string read;                 // r: the read as on the forward strand
  int strand = 1;                   // s
  int i = 0;                        // read index where the extension stopped
  int p = 0;                        // chromosome index where it stopped
  std::vector<site_t> sites[2];     // by signal list
  good_t junction{-1, -1, -1, -1};  // J
  bool ambiguous = false;

  void start(const mix_t& seed) {
    strand = seed.strand;
    if (strand == 1) {
      read.assign(seed.read_seq.begin(), seed.read_seq.end());
    } else {
      read.assign(seed.read_seq.begin(), seed.read_seq.end());
      reverseComplement(read);
    }
    sites[0].clear();
    sites[1].clear();
    junction = {-1, -1, -1, -1};
    ambiguous = false;
  }

  // One full match of the rest of the read: a second one, in either list,
  // makes the seed ambiguous and it gives no junction.
  void offer(const good_t& candidate) {
    if (junction.left != -1) {
      ambiguous = true;
    } else if (!ambiguous) {
      junction = candidate;
    }
  }

  bool found() const { return junction.left != -1 && !ambiguous; }
};

// Calls test(c) for every position c of the bucket with low < c < high, in
// bucket order, while the seed is not ambiguous.
template <typename Test>
void forCandidates(const kmer_index_t::bucket_t& bucket, long low, long high, const seed_state_t& state,
                   Test test) {
  auto c = std::upper_bound(bucket.begin(), bucket.end(), low);
  for (; c != bucket.end() && *c < high && !state.ambiguous; ++c) test(*c);
}

// MIX 0: the seed is read bases 0 to 24; extend to the right and note every
// donor signal: a site (i, p) says read bases 0 to i - 1 match up to index
// p - 1 and the intron would begin at index p.
void extend_right(const mix_t& seed, const std::string& chromosome, seed_state_t& state) {
  const std::string& r = state.read;
  int i = halfLength - 1;
  long p = static_cast<long>(seed.pos) + 23;
  const long limit = static_cast<long>(chromosome.size()) - 25;
  while (p < limit) {
    if (i == requiredReadLength || !baseIs(chromosome, p, r[static_cast<size_t>(i)])) break;
    ++i;
    ++p;
    for (int list = 0; list < 2; ++list) {
      if (signalAt(chromosome, p, donorSignal[list])) state.sites[list].push_back({i, static_cast<int>(p)});
    }
  }
  state.i = i;
  state.p = static_cast<int>(p);
}

// MIX 1: the seed is read bases 25 to 49; extend to the left and note every
// acceptor signal: a site (i, p) says read bases i + 1 to 49 match from index
// p + 1 on and the intron would end at index p.
void extend_left(const mix_t& seed, const std::string& chromosome, seed_state_t& state) {
  const std::string& r = state.read;
  int i = halfLength;
  long p = static_cast<long>(seed.pos) - 1;
  while (p > 24) {
    if (i == -1 || !baseIs(chromosome, p, r[static_cast<size_t>(i)])) break;
    --i;
    --p;
    for (int list = 0; list < 2; ++list) {
      if (signalAt(chromosome, p - 1, acceptorSignal[list])) state.sites[list].push_back({i, static_cast<int>(p)});
    }
  }
  state.i = i;
  state.p = static_cast<int>(p);
}

// MIX 0 sites: the remaining part r[i..49] must start, after an acceptor
// signal, at a position c downstream; c comes from the index by its first
// ten bases and the rest is compared base by base.
void find_acceptors(const genome_t& genome, seed_state_t& state) {
  const std::string& r = state.read;
  for (int list = 0; list < 2 && !state.ambiguous; ++list) {
    const int kind = (list + 1) * state.strand;
    for (const site_t& site : state.sites[list]) {
      const int i = site.readIndex;
      const int S = site.chromIndex;
      if (i > 40) continue;
      const int n = requiredReadLength - i;
      const int key = wordKey(&r[static_cast<size_t>(i)]);
      if (key < 0) continue;
      forCandidates(genome.kmer_index[static_cast<size_t>(key)], S + 45L, S + static_cast<long>(distanceLimit(n)),
                    state, [&](int c) {
                      if (signalAt(genome.sequence, c - 3L, acceptorSignal[list]) &&
                          restMatches(r, i + keyLength, genome.sequence, c + 9L, 1, n - keyLength)) {
                        state.offer({S, c, kind, n});
                      }
                    });
    }
  }
}

// MIX 1 sites: the remaining part r[0..i] must end, before a donor signal,
// upstream; its last ten bases give the candidates c (where they start) and
// the rest is compared from the right.
void find_donors(const genome_t& genome, seed_state_t& state) {
  const std::string& r = state.read;
  for (int list = 0; list < 2 && !state.ambiguous; ++list) {
    const int kind = (list + 1) * state.strand;
    for (const site_t& site : state.sites[list]) {
      const int i = site.readIndex;
      const int S = site.chromIndex;
      if (i <= 8) continue;
      const int n = i + 1;
      const int key = wordKey(&r[static_cast<size_t>(i - 9)]);
      if (key < 0) continue;
      // Candidates below 16 are skipped: their rest would begin before the chromosome.
      const long low = std::max(S - static_cast<long>(distanceLimit(n)), 15L);
      forCandidates(genome.kmer_index[static_cast<size_t>(key)], low, S - 20L, state, [&](int c) {
        if (signalAt(genome.sequence, c + 9L, donorSignal[list]) &&
            restMatches(r, i - keyLength, genome.sequence, c - 2L, -1, n - keyLength)) {
          state.offer({S, c, kind, n});
        }
      });
    }
  }
}

void appendUnlessPresent(std::vector<good_t>& records, const good_t& record) {
  if (std::find(records.begin(), records.end(), record) == records.end()) records.push_back(record);
}

}  // namespace

good_map search_pass(int g, mix_list seeds, good_map working, const genome_t& genome) {
  seed_state_t state;
  for (const mix_t& seed : seeds) {
    state.start(seed);
    if (g == 0) {
      extend_right(seed, genome.sequence, state);
      find_acceptors(genome, state);
    } else {
      extend_left(seed, genome.sequence, state);
      find_donors(genome, state);
    }
    const int i = state.i;
    const int p = state.p;
    if (i == (g == 0 ? requiredReadLength : -1)) continue;  // the whole read matches

    std::vector<good_t>& records = working[seed.read_id];
    const good_t& J = state.junction;
    if (g == 0) {
      records.push_back({p + 1 - i, p, 4 * state.strand, i});
      if (state.found()) appendUnlessPresent(records, {J.left, J.right - 1, J.kind, J.len});
    } else {
      records.push_back({p + 2, p + 50 - i, 4 * state.strand, 49 - i});
      if (state.found()) appendUnlessPresent(records, {J.right + 9, J.left + 1, J.kind, 50 - J.len});
    }
  }
  return working;
}

std::vector<good_t> combine_result_list(std::vector<good_t> a, std::vector<good_t> b) {
  std::vector<good_t> combined;
  combined.reserve(a.size() + b.size());
  for (const good_t& record : a) {
    if (std::find(b.begin(), b.end(), record) == b.end()) combined.push_back(record);
  }
  combined.insert(combined.end(), b.begin(), b.end());
  return combined;
}

good_map checkgoodlists(good_map first, good_map second) {
  for (auto& [id, records] : second) {
    const auto at = first.lower_bound(id);
    if (at != first.end() && at->first == id) {
      at->second = combine_result_list(std::move(at->second), std::move(records));
    } else {
      first.emplace_hint(at, id, std::move(records));
    }
  }
  return first;
}

good_map junction_search(mix_list mix0, mix_list mix1, good_map working, const genome_t& genome) {
  say("Processing MIX 0");
  good_map result0 = search_pass(0, std::move(mix0), std::move(working), genome);
  say("Processing MIX 1");
  good_map result1 = search_pass(1, std::move(mix1), good_map(), genome);
  return checkgoodlists(std::move(result0), std::move(result1));
}
