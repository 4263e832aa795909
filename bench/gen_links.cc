// gen_links: writes a large, reproducible link file for benchmarks.
//
//   gen_links --entries N [--seed S] [--titles] > file
//
// The same N and S give the same bytes on every platform: the generator uses
// its own random source and integer arithmetic only. With --titles it writes
// just the titles of that same file, one a line, each ended by a plain line
// feed, so that other tools can be timed over the sort keys alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64 seeds xoshiro256**.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : s_)
      word = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, n) for n < 2^32, by multiplying the high bits.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }

  // Uniform in [lo, hi].
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }

  // In [0, n), weighted towards small values: the lower of two draws.
  std::uint32_t low(std::uint32_t n) {
    const std::uint32_t a = below(n);
    const std::uint32_t b = below(n);
    return a < b ? a : b;
  }

  // In [0, n), strongly weighted towards small values: a few indices are
  // drawn very often, so titles that start with them share long prefixes.
  std::uint32_t skewed(std::uint32_t n) { return below(below(below(n) + 1) + 1); }

  bool one_in(std::uint32_t n) { return below(n) == 0; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

constexpr std::uint32_t kVocabularySize = 4000;

// Lower-case words of 2 to 9 letters, short ones more common. Letters are
// drawn with rough English weights so the words look and compare plausibly.
std::vector<std::string> make_vocabulary(Random& random) {
  static const char kLetters[] =
      "eeeeeeeeeeeettttttttttaaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrr"
      "ddddllllcccuuummmwwffggyyppbbvkjxqz";
  const std::uint32_t letter_count = sizeof(kLetters) - 1;
  std::vector<std::string> words;
  words.reserve(kVocabularySize);
  for (std::uint32_t i = 0; i < kVocabularySize; ++i) {
    const std::uint32_t length = 2 + random.low(8);
    std::string word;
    for (std::uint32_t j = 0; j < length; ++j)
      word += kLetters[random.below(letter_count)];
    words.push_back(std::move(word));
  }
  return words;
}

class Generator {
 public:
  Generator(std::uint64_t seed, bool titles_only)
      : random_(seed), words_(make_vocabulary(random_)), titles_only_(titles_only) {}

  void entry(std::string& out) {
    title(out);
    // In titles mode the rest is drawn all the same, so the titles match
    // those of the full file.
    std::string& rest = titles_only_ ? scratch_ : out;
    link(rest);
    description(rest);
    if (random_.one_in(5))
      end_line(rest);
    scratch_.clear();
  }

 private:
  void end_line(std::string& out) {
    const bool crlf = random_.one_in(10);
    if (titles_only_) {
      out += '\n';
    } else {
      out += crlf ? "\r\n" : "\n";
    }
  }

  // About half the words start with a capital.
  void word(std::string& out, std::uint32_t index) {
    const std::string& w = words_[index];
    const std::size_t at = out.size();
    out += w;
    if (random_.one_in(2))
      out[at] = static_cast<char>(out[at] - 'a' + 'A');
  }

  // 1 to 6 words; the first two come from a small set of frequent words.
  void title(std::string& out) {
    const std::uint32_t count = random_.between(1, 6);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i > 0)
        out += ' ';
      word(out, i < 2 ? random_.skewed(kVocabularySize) : random_.below(kVocabularySize));
    }
    end_line(out);
  }

  // URL-like, 20 to 120 bytes, shorter ones more common.
  void link(std::string& out) {
    static const char* const kSchemes[] = {"https://", "http://", "https://www."};
    static const char* const kDomains[] = {".com", ".org", ".net", ".example", ".io", ".de"};
    const std::size_t length = 20 + random_.low(101);
    std::string url = kSchemes[random_.below(3)];
    url += words_[random_.below(kVocabularySize)];
    url += kDomains[random_.below(6)];
    url += '/';
    while (url.size() < length) {
      if (url.back() != '/')
        url += random_.one_in(4) ? '-' : '/';
      if (random_.one_in(5)) {
        url += std::to_string(random_.below(100000));
      } else {
        url += words_[random_.below(kVocabularySize)];
      }
    }
    url.resize(length);
    out += url;
    end_line(out);
  }

  // 1 to 12 words, fewer more common, or "*" for none.
  void description(std::string& out) {
    if (random_.one_in(6)) {
      out += '*';
    } else {
      const std::uint32_t count = 1 + random_.low(12);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0)
          out += ' ';
        word(out, random_.below(kVocabularySize));
      }
      if (random_.one_in(3))
        out += '.';
    }
    end_line(out);
  }

  Random random_;
  std::vector<std::string> words_;
  bool titles_only_;
  std::string scratch_;
};

int usage() {
  std::fputs("usage: gen_links --entries N [--seed S] [--titles] > file\n", stderr);
  return 2;
}

bool parse_number(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9')
    return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t entries = 0;
  std::uint64_t seed = 1;
  bool have_entries = false;
  bool titles_only = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--entries") == 0 && i + 1 < argc) {
      if (!parse_number(argv[++i], entries))
        return usage();
      have_entries = true;
    } else if (std::strcmp(arg, "--seed") == 0 && i + 1 < argc) {
      if (!parse_number(argv[++i], seed))
        return usage();
    } else if (std::strcmp(arg, "--titles") == 0) {
      titles_only = true;
    } else {
      return usage();
    }
  }
  if (!have_entries)
    return usage();

  Generator generator(seed, titles_only);
  std::string buffer;
  constexpr std::size_t kFlushAt = 1 << 20;
  buffer.reserve(kFlushAt + 1024);
  for (std::uint64_t i = 0; i < entries; ++i) {
    generator.entry(buffer);
    if (buffer.size() >= kFlushAt) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size())
        return 1;
      buffer.clear();
    }
  }
  if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size())
    return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
