// The ordering: sort_links against a plain exchange sort and a stable sort
// by compare_titles, on lists small enough to be sorted through the buffer
// and larger ones spread in place first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link_list.h"
#include "test_util.h"
#include "title_order.h"

namespace {

std::vector<LinkNode*> list_nodes() {
  std::vector<LinkNode*> nodes;
  for (LinkNode* n = link_list.head; n != nullptr && n->record != nullptr; n = n->next)
    nodes.push_back(n);
  return nodes;
}

std::vector<const LinkRecord*> list_records() {
  std::vector<const LinkRecord*> records;
  for (LinkNode* n : list_nodes())
    records.push_back(n->record);
  return records;
}

// The exchange sort the ordering must agree with: passes from the head,
// swapping neighbours whose titles compare greater than 0, until a pass
// makes no exchange.
std::vector<const LinkRecord*> exchange_sorted(std::vector<const LinkRecord*> records) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      if (compare_titles(records[i]->title, records[i + 1]->title) > 0) {
        std::swap(records[i], records[i + 1]);
        exchanged = true;
      }
    }
  }
  return records;
}

// The records in the order a stable sort by compare_titles gives, which is
// the exchange sort's order (checked on the small lists below) reached in
// time for lists too long for it.
std::vector<const LinkRecord*> stable_sorted(std::vector<const LinkRecord*> records) {
  std::stable_sort(records.begin(), records.end(), [](const LinkRecord* a, const LinkRecord* b) {
    return compare_titles(a->title, b->title) < 0;
  });
  return records;
}

std::string titles_of(const std::vector<const LinkRecord*>& records) {
  std::string out;
  for (const LinkRecord* r : records) {
    out += '"';
    out += escaped(std::string_view(r->title, field_size(r->title)));
    out += field_has_line_feed(r->title) ? "\\n\" " : "\" ";
  }
  return out;
}

// Sorts the process-wide list and checks that its records come out in
// `expected` order while the nodes stay where they were.
void expect_sorted_as(const std::vector<const LinkRecord*>& expected) {
  const std::vector<LinkNode*> nodes_before = list_nodes();
  LinkNode* const tail_before = link_list.tail;
  sort_links();
  EXPECT_EQ(list_nodes(), nodes_before);
  EXPECT_EQ(link_list.tail, tail_before);
  EXPECT_EQ(link_list.tail->record, nullptr);
  const std::vector<const LinkRecord*> got = list_records();
  if (got != expected) {
    ADD_FAILURE() << "order differs\n  got:      " << titles_of(got)
                  << "\n  expected: " << titles_of(expected);
  }
}

TEST(SortLinks, ShortLists) {
  reset_link_list();
  sort_links();
  EXPECT_EQ(link_list.head, link_list.tail);
  EXPECT_EQ(link_list.head->record, nullptr);

  reset_link_list();
  append_link("Only\n", "u\n", "d\n");
  expect_sorted_as(list_records());

  reset_link_list();
  append_link("b\n", "u\n", "d\n");
  append_link("A\n", "u\n", "d\n");
  std::vector<const LinkRecord*> r = list_records();
  expect_sorted_as({r[1], r[0]});

  reset_link_list();
  append_link("same\n", "u\n", "d\n");
  append_link("SAME\n", "u\n", "d\n");
  expect_sorted_as(list_records());
}

TEST(SortLinks, SmallListInTitleOrderKeepingFileOrderOfEqualTitles) {
  reset_link_list();
  for (const char* t : {"zebra\n", "_under\n", "Apples\n", "apple\n", "APPLE\n", "9\n",
                        "ab\n", "ab\tx\n", "\xE9t\xE9\n", "Apple"})
    append_link(t, "u\n", "d\n");
  std::vector<const LinkRecord*> r = list_records();
  // 0 zebra, 1 _under, 2 Apples, 3 apple, 4 APPLE, 5 9, 6 ab, 7 ab<tab>x,
  // 8 \xE9t\xE9, 9 Apple without its line feed.
  expect_sorted_as({r[5], r[7], r[6], r[9], r[3], r[4], r[2], r[0], r[1], r[8]});
}

using TitleMaker = std::function<std::string(std::mt19937&)>;

// A number in [0, 100) drawn from `rng`.
int percent(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 99)(rng); }

// Flips the case of each letter of `text` with `chance` percent.
void flip_case(std::string& text, int chance, std::mt19937& rng) {
  for (char& c : text) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && percent(rng) < chance)
      c = static_cast<char>(c ^ 0x20);
  }
}

// Titles drawn from a few bytes, so that many are equal or share prefixes:
// both cases of some letters, 0x5B..0x60, bytes from 0x80 up, tab and
// blank, and some without a final line feed.  Some start with a part of a
// longer common stem, so that they tie far into the title.
std::string rich_title(std::mt19937& rng) {
  static const char kBytes[] = {'a', 'A', 'b', 'B', 'z', 'Z', '[', '\\', ']', '^', '_',
                                '`', '\x80', '\xC9', '\xE9', '\xFF', '\t', ' ', '0', '{'};
  static const std::string kStem = "aB_`Zz\x80" "b[a\tAb^ab]\xE9zZaa bB\\";
  std::uniform_int_distribution<std::size_t> stem_length(0, kStem.size());
  std::uniform_int_distribution<int> length(0, 4);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
  std::string title;
  if (percent(rng) < 50) {
    title = kStem.substr(0, stem_length(rng));
    flip_case(title, 30, rng);
  }
  for (int n = length(rng); n > 0; --n)
    title += kBytes[pick(rng)];
  if (percent(rng) < 80)
    title += '\n';
  return title;
}

// Long titles that tie on their first 8, 16, 24 or more bytes (folded) and
// differ after, titles that are prefixes of others, and empty titles.
std::string long_title(std::mt19937& rng) {
  static const std::string kBases[] = {
      "The annual report of the northern district office, volume ",
      "The annual report of the southern district office, volume ",
      "the_annual[report]of^the`northern\\district office volume ",
  };
  static const int kCuts[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 48, 56};
  static const char kTail[] = {'a', 'A', 'z', 'Z', '_', '[', '`', '\x80', '\xE9', '\xFF',
                               '\t', ' ', '0', '9'};
  std::uniform_int_distribution<std::size_t> base(0, std::size(kBases) - 1);
  std::uniform_int_distribution<std::size_t> cut(0, std::size(kCuts) - 1);
  std::uniform_int_distribution<std::size_t> tail_byte(0, sizeof kTail - 1);
  std::uniform_int_distribution<int> tail_length(0, 3);

  if (percent(rng) < 2)
    return "";
  if (percent(rng) < 1)
    return "\n";
  std::uniform_int_distribution<std::size_t> any_cut(0, kBases[0].size());
  const std::size_t length =
      percent(rng) < 50 ? any_cut(rng) : static_cast<std::size_t>(kCuts[cut(rng)]);
  std::string title = kBases[base(rng)].substr(0, length);
  flip_case(title, 10, rng);
  for (int i = tail_length(rng); i > 0; --i)
    title += kTail[tail_byte(rng)];
  if (percent(rng) < 85)
    title += '\n';
  return title;
}

// Most titles share a long stem cut anywhere past its first 30 bytes, so
// that one group of them stays too large for the buffer for several bytes
// and then parts into groups on both sides of its size.
std::string stem_title(std::mt19937& rng) {
  static const std::string kStem = "Minutes of the Council, Session of the Year ";
  std::uniform_int_distribution<std::size_t> cut(30, kStem.size());
  std::string title;
  if (percent(rng) < 70) {
    title = kStem.substr(0, cut(rng));
    flip_case(title, 5, rng);
  }
  return title + rich_title(rng);
}

// All titles share a prefix far longer than eight bytes; some end right at
// its end, with a line feed or without one, or part from the others there
// by case alone.
std::string prefix_title(std::mt19937& rng) {
  std::string title = "Proceedings of the Society for the Study of Long Titles, part the ";
  flip_case(title, 3, rng);
  const int kind = percent(rng);
  if (kind < 3)
    return title + "\n";
  if (kind < 5)
    return title;
  if (kind < 8)
    return title + (percent(rng) < 50 ? "x\n" : "X\n");
  return title + rich_title(rng);
}

// Titles of each kind above, mixed.
std::string mixed_title(std::mt19937& rng) {
  const int kind = percent(rng);
  if (kind < 40)
    return rich_title(rng);
  if (kind < 80)
    return long_title(rng);
  return kind < 90 ? stem_title(rng) : prefix_title(rng);
}

struct OrderCase {
  const char* name;
  TitleMaker title;
  std::vector<std::size_t> sizes;
  bool exchange;  // checked against the exchange sort, else the stable sort
};

std::vector<std::size_t> small_sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 24; ++n)
    sizes.insert(sizes.end(), n < 12 ? 10 : 2, n);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> size(25, 300);
  for (int i = 0; i < 60; ++i)
    sizes.push_back(size(rng));
  sizes.push_back(2000);
  return sizes;
}

// Each list is filled from its own seed and ordered once; it must come out
// in the exchange sort's or the stable sort's order.  The sizes reach both
// ways of ordering: lists and groups that fit the buffer, and larger ones,
// down to groups that tie for several rounds of eight bytes.
TEST(SortLinks, MatchesReferenceSortOnGeneratedLists) {
  const std::size_t s = kSortBufferRecords;
  const std::vector<OrderCase> cases = {
      {"rich titles, exchange sort", rich_title, small_sizes(), true},
      {"long titles, exchange sort", long_title, {2, 5, 31, 32, 33, 64, 300, 2000}, true},
      {"mixed titles, exchange sort", mixed_title, {40, 300, 2000}, true},
      {"stem titles around the buffer size", stem_title, {s, s + 1, 2 * s + 3}, false},
      {"long shared prefix", prefix_title, {2 * s + 5, 270000}, false},
      {"long titles, large lists", long_title, {20000, 300000}, false},
      {"rich titles, large list", rich_title, {300000}, false},
  };
  for (const OrderCase& c : cases) {
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
      const unsigned seed = 1000 + static_cast<unsigned>(k);
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ", " +
                   std::to_string(c.sizes[k]) + " records");
      std::mt19937 rng(seed);
      reset_link_list();
      for (std::size_t i = 0; i < c.sizes[k]; ++i) {
        std::string url = std::to_string(i);
        url.push_back('\n');
        append_link(c.title(rng), url, "d\n");
      }
      const std::vector<const LinkRecord*> records = list_records();
      if (c.exchange) {
        const std::vector<const LinkRecord*> expected = exchange_sorted(records);
        EXPECT_EQ(stable_sorted(records), expected) << "the references disagree";
        expect_sorted_as(expected);
      } else {
        expect_sorted_as(stable_sorted(records));
      }
      if (HasFailure())
        return;
    }
  }
}

// The titles are counted by their first two bytes as they are added, and
// the ordering places the records by those counts.  A title that no longer
// begins as counted (as in a link file rewritten under the run) must still
// end up where what it holds now puts it, with every record in one place;
// and a list ordered again, whose counts were used up, keeps its order.
TEST(SortLinks, TitlesChangedAfterTheyWereCountedSortByWhatTheyHold) {
  for (std::size_t size : {300, 20000, 300000}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(77 + static_cast<unsigned>(size));
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i)
      append_link(rich_title(rng), "u\n", "d\n");
    std::vector<std::string> changed;
    changed.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      if (percent(rng) < 10) {
        changed.push_back(long_title(rng));
        link_storage.records[i].title = changed.back().c_str();
      }
    }
    const std::vector<const LinkRecord*> expected = stable_sorted(list_records());
    expect_sorted_as(expected);
    expect_sorted_as(expected);
    if (HasFailure())
      return;
  }
}

// Titles as the list may hold them when they point into the lines as read:
// the title runs on into the next line after a CR LF, a lone CR or an LF,
// or its line feed or CR is the last byte of its allocation.  The ordering
// must put them exactly where it puts their NUL-ended copies, and read
// nothing past their ends: the bytes after them would reorder equal titles
// if read, and sanitizer builds catch a read past an allocation.
TEST(SortLinks, TitlesEndedByLineBreaksSortAsTheirCopies) {
  static const char kJunk[] = {'A', 'z', '\r', '\n', '0', '\x80', '\t', '_'};
  // Lists that fit the buffer, and larger ones.
  for (std::size_t size : {300, 20000, 300000}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(4242 + static_cast<unsigned>(size));
    std::uniform_int_distribution<std::size_t> junk_byte(0, sizeof kJunk - 1);
    // Besides the usual titles, many copies each of a title cut to any
    // length, and of titles of each length that no other title starts
    // like, so that large groups tie up to line breaks at every place
    // within the eight bytes that are compared at a time.
    std::uniform_int_distribution<std::size_t> cut(1, 24);
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i) {
      const int kind = percent(rng);
      std::string title;
      if (kind < 40) {
        title = rich_title(rng);
      } else if (kind < 80) {
        title = long_title(rng);
      } else if (kind < 90) {
        title = std::string("Repeated title, cut anywhere").substr(0, cut(rng)) + "\n";
      } else {
        const std::size_t length = cut(rng);
        title = {'#', static_cast<char>('A' + length)};
        title.append(length, 'x');
        title.push_back('\n');
      }
      append_link(title, "u\n", "d\n");
    }
    const std::vector<const LinkRecord*> expected = stable_sorted(list_records());

    std::vector<std::unique_ptr<char[]>> texts;
    for (std::size_t i = 0; i < size; ++i) {
      std::string title = link_storage.records[i].title;
      if (title.empty() || title.back() != '\n')
        continue;
      title.pop_back();
      const int form = percent(rng) % 5;
      title += form == 0 ? "\r\n" : form == 1 || form == 3 ? "\r" : "\n";
      if (form < 3) {
        for (int j = percent(rng) % 4; j >= 0; --j)
          title += kJunk[junk_byte(rng)];
        title += '\0';
      }
      texts.push_back(std::make_unique<char[]>(title.size()));
      std::memcpy(texts.back().get(), title.data(), title.size());
      link_storage.records[i].title = texts.back().get();
    }
    expect_sorted_as(expected);
    if (HasFailure())
      return;
  }
}

// The ordering takes up to eight title bytes in one read where they lie
// within one memory page, and byte by byte where they reach into the next.
// Titles that end at every distance from a page's end, with other bytes
// after their ends, sort as their NUL-ended copies either way.
TEST(SortLinks, TitlesNearTheEndOfAPageSortAsTheirCopies) {
  constexpr std::size_t kPage = 4096;
  static const char* const kTitles[] = {"", "a", "Ab", "abC", "ABcd", "abcde", "aBcDeF",
                                        "abcdefg", "ABCDEFGH", "abcdefghi", "[a", "a_"};
  // Each title with each end: a NUL, or an LF or CR followed by more text.
  // Each form of them gets a page per distance, at whose end it stands.
  const std::size_t kDistances = 16;
  std::vector<std::string> forms;
  for (const char* t : kTitles) {
    for (const char* end : {"\nzz", "\r\nA", "\r0", "\0"}) {
      std::string form = t;
      form.append(end, std::strlen(end) + (end[0] == '\0'));
      forms.push_back(form);
    }
  }
  const std::size_t pages = forms.size() * kDistances;
  std::vector<char> memory((pages + 1) * kPage, '\x7F');
  char* const first_page =
      memory.data() + (kPage - reinterpret_cast<std::uintptr_t>(memory.data()) % kPage);

  reset_link_list();
  std::vector<std::string> copies;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    for (std::size_t distance = 0; distance < kDistances; ++distance) {
      const std::string& form = forms[f];
      char* page_end = first_page + (f * kDistances + distance + 1) * kPage;
      char* title = page_end - distance - form.size();
      std::memcpy(title, form.data(), form.size());
      append_link("", "u\n", "d\n");
      link_storage.records[link_storage.records.size() - 1].title = title;
      // The NUL-ended copy: the title, and a line feed for an LF or CR.
      const std::size_t end = form.find_first_of(std::string_view("\0\r\n", 3));
      copies.push_back(form.substr(0, end) + (form[end] == '\0' ? "" : "\n"));
    }
  }
  std::vector<std::size_t> order(copies.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_titles(copies[a].c_str(), copies[b].c_str()) < 0;
  });
  std::vector<const LinkRecord*> expected;
  for (std::size_t i : order)
    expected.push_back(&link_storage.records[i]);
  expect_sorted_as(expected);
}

}  // namespace
