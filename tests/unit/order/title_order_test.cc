// The ordering: sort_links against a plain exchange sort and a stable sort
// by the tests' model_compare, on lists small enough to be sorted through
// the buffer and larger ones spread in place first.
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

#include "order/part_order.h"
#include "order/title_order.h"
#include "read/link_list.h"
#include "support/list_util.h"
#include "support/test_util.h"
#include "support/title_makers.h"

namespace {

// A title as the comparison sees it: its text up to the first NUL, CR or
// LF, and a line feed for a CR or LF.
std::string compared_text(const char* title) {
  const std::size_t n = std::strcspn(title, "\r\n");
  return std::string(title, n) + (title[n] != '\0' ? "\n" : "");
}

// The entries of the process-wide list in list order, each named by the
// number its url holds.
std::vector<std::size_t> list_order() {
  std::vector<std::size_t> order;
  for (const LinkNode* n = link_list.head; n != link_list.tail; ++n)
    order.push_back(std::strtoul(record_of(link_list, *n).url, nullptr, 10));
  return order;
}

// The titles of the process-wide list as compared, by entry number.
std::vector<std::string> list_titles() {
  std::vector<std::string> titles(static_cast<std::size_t>(link_list.tail - link_list.head));
  for (const LinkNode* n = link_list.head; n != link_list.tail; ++n) {
    const LinkRecord r = record_of(link_list, *n);
    titles.at(std::strtoul(r.url, nullptr, 10)) = compared_text(r.title);
  }
  return titles;
}

// The exchange sort the ordering must agree with: passes from the head,
// swapping neighbours whose titles compare greater than 0, until a pass
// makes no exchange.
std::vector<std::size_t> exchange_sorted(std::vector<std::size_t> order,
                                         const std::vector<std::string>& titles) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      if (model_compare(titles[order[i]], titles[order[i + 1]]) > 0) {
        std::swap(order[i], order[i + 1]);
        exchanged = true;
      }
    }
  }
  return order;
}

// The order a stable sort by the reference comparison gives, which is the
// exchange sort's order (checked on the small lists below) reached in time
// for lists too long for it.
std::vector<std::size_t> stable_sorted(std::vector<std::size_t> order,
                                       const std::vector<std::string>& titles) {
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return model_compare(titles[a], titles[b]) < 0;
  });
  return order;
}

std::string titles_in(const std::vector<std::size_t>& order,
                      const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i : order)
    out += '"' + escaped(titles[i]) + "\" ";
  return out;
}

// Sorts the process-wide list and checks that its entries come out in
// `expected` order, with the list where it was.
void expect_sorted_as(const std::vector<std::size_t>& expected) {
  const std::vector<std::string> titles = list_titles();
  LinkNode* const head_before = link_list.head;
  LinkNode* const tail_before = link_list.tail;
  sort_links();
  EXPECT_EQ(link_list.head, head_before);
  EXPECT_EQ(link_list.tail, tail_before);
  const std::vector<std::size_t> got = list_order();
  if (got != expected) {
    ADD_FAILURE() << "order differs\n  got:      " << titles_in(got, titles)
                  << "\n  expected: " << titles_in(expected, titles);
  }
}

// Fills the list with entries of `titles`, numbered in their urls: added
// as records, or, with `from_text`, read from a link text as the program
// reads a plain one, into nodes that point into the text.  Titles the
// plain form cannot hold are left out of the text.  Returns the titles
// the list holds, by entry number.
std::vector<std::string> fill_list(const std::vector<std::string>& titles, bool from_text) {
  reset_link_list();
  std::vector<std::string> kept;
  if (!from_text) {
    for (std::size_t i = 0; i < titles.size(); ++i)
      append_link(titles[i], std::to_string(i) + "\n", "d\n");
    return titles;
  }
  std::string text;
  for (const std::string& t : titles) {
    if (t.size() < 2 || t.size() > 256 || t.back() != '\n' ||
        t.find_first_of(std::string_view("\0\r\x0e\x1a", 4)) != std::string::npos)
      continue;
    text += t + std::to_string(kept.size()) + (kept.size() % 3 == 0 ? "\r\n" : "\n") + "*\n";
    kept.push_back(t);
  }
  LineReader in(text);
  testing::internal::CaptureStderr();
  read_link_file(in);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nodes_in_file(), kept.size()) << "the text was not read as plain";
  return kept;
}

std::vector<std::size_t> first_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = i;
  return order;
}

TEST(SortLinks, ShortLists) {
  reset_link_list();
  sort_links();
  EXPECT_EQ(link_list.head, link_list.tail);

  for (bool from_text : {false, true}) {
    fill_list({"Only\n"}, from_text);
    expect_sorted_as({0});
    fill_list({"b\n", "A\n"}, from_text);
    expect_sorted_as({1, 0});
    fill_list({"same\n", "SAME\n"}, from_text);
    expect_sorted_as({0, 1});
  }
}

TEST(SortLinks, SmallListInTitleOrderKeepingFileOrderOfEqualTitles) {
  // 0 zebra, 1 _under, 2 Apples, 3 apple, 4 APPLE, 5 9, 6 ab, 7 ab<tab>x,
  // 8 \xE9t\xE9, 9 Apple without its line feed.
  fill_list({"zebra\n", "_under\n", "Apples\n", "apple\n", "APPLE\n", "9\n", "ab\n", "ab\tx\n",
             "\xE9t\xE9\n", "Apple"},
            false);
  expect_sorted_as({5, 7, 6, 9, 3, 4, 2, 0, 1, 8});
}

struct OrderCase {
  const char* name;
  TitleMaker title;
  std::vector<std::size_t> sizes;
  bool exchange;  // checked against the exchange sort, else the stable sort
};

std::vector<std::size_t> small_sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= kMostForInsertion + 2; ++n)
    sizes.insert(sizes.end(), n < 12 ? 10 : 2, n);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> size(kMostForInsertion + 3, 300);
  for (int i = 0; i < 60; ++i)
    sizes.push_back(size(rng));
  sizes.push_back(2000);
  return sizes;
}

// Each list is filled from its own seed, once with records and once read
// from a plain text, and ordered once; it must come out in the exchange
// sort's or the stable sort's order.  The sizes reach groups sorted by
// insertion and groups spread by a byte, down to groups that tie for
// several rounds of sixteen bytes.
TEST(SortLinks, MatchesReferenceSortOnGeneratedLists) {
  const std::vector<OrderCase> cases = {
      {"rich titles, exchange sort", rich_title, small_sizes(), true},
      {"long titles, exchange sort", long_title, {2, 5, 31, 32, 33, 64, 300, 2000}, true},
      {"mixed titles, exchange sort", mixed_title, {40, 300, 2000}, true},
      {"stem titles", stem_title, {5000, 40000}, false},
      {"long shared prefix", prefix_title, {20000, 270000}, false},
      {"long titles, large lists", long_title, {20000, 300000}, false},
      {"rich titles, large list", rich_title, {300000}, false},
      {"titles of one byte", one_byte_title, {50, 3000, 40000}, false},
  };
  for (const OrderCase& c : cases) {
    for (bool from_text : {false, true}) {
      for (std::size_t k = 0; k < c.sizes.size(); ++k) {
        const unsigned seed = 1000 + static_cast<unsigned>(k);
        SCOPED_TRACE(std::string(c.name) + (from_text ? ", from text" : ", records") + ", seed " +
                     std::to_string(seed) + ", " + std::to_string(c.sizes[k]) + " titles");
        std::mt19937 rng(seed);
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < c.sizes[k]; ++i)
          titles.push_back(c.title(rng));
        titles = fill_list(titles, from_text);
        for (std::string& t : titles)
          t = compared_text(t.c_str());
        const std::vector<std::size_t> order = first_order(titles.size());
        if (c.exchange) {
          const std::vector<std::size_t> expected = exchange_sorted(order, titles);
          EXPECT_EQ(stable_sorted(order, titles), expected) << "the references disagree";
          expect_sorted_as(expected);
        } else {
          expect_sorted_as(stable_sorted(order, titles));
        }
        if (HasFailure())
          return;
      }
    }
  }
}

// A link file rewritten under the run changes titles after they were read
// and counted: the ordering may then put their entries anywhere, but
// every entry in exactly one place, and the entries whose titles stayed
// as they were in their order among themselves.  Titles of records and of
// nodes in the text are rewritten in place, their bytes drawn from line
// ends, NULs and letters, so that they may end earlier than they did.
TEST(SortLinks, TitlesChangedAfterTheyWereCountedSortByWhatTheyHold) {
  static const char kBytes[] = {'a', 'A', 'b', '\n', '\r', '\0', '_', '\x80'};
  for (bool from_text : {false, true}) {
    for (std::size_t size : {300, 20000, 300000}) {
      SCOPED_TRACE(std::to_string(size) + (from_text ? " titles from text" : " records"));
      std::mt19937 rng(77 + static_cast<unsigned>(size));
      std::vector<std::string> titles;
      for (std::size_t i = 0; i < size; ++i)
        titles.push_back(mixed_title(rng));
      titles = fill_list(titles, from_text);
      for (std::string& t : titles)
        t = compared_text(t.c_str());
      std::vector<bool> changed(titles.size(), false);
      for (const LinkNode* n = link_list.head; n != link_list.tail; ++n) {
        if (percent(rng) >= 10)
          continue;
        const LinkRecord r = record_of(link_list, *n);
        changed[std::strtoul(r.url, nullptr, 10)] = true;
        char* title = const_cast<char*>(r.title);
        for (std::size_t i = 0, end = std::strcspn(title, "\r\n"); i < end; ++i)
          title[i] = kBytes[static_cast<std::size_t>(percent(rng)) % sizeof kBytes];
      }
      sort_links();
      const std::vector<std::size_t> got = list_order();
      std::vector<std::size_t> seen(titles.size(), 0);
      std::vector<std::size_t> kept;
      for (std::size_t i : got) {
        ASSERT_LT(i, titles.size());
        ++seen[i];
        if (!changed[i])
          kept.push_back(i);
      }
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<long>(titles.size()));
      std::vector<std::size_t> unchanged;
      for (std::size_t i = 0; i < titles.size(); ++i)
        if (!changed[i])
          unchanged.push_back(i);
      EXPECT_EQ(kept, stable_sorted(unchanged, titles));
      if (HasFailure())
        return;
    }
  }
}

// `size` titles: besides the usual ones, many copies each of a title cut
// to any length, and of titles of each length that no other title starts
// like, so that large groups tie up to line breaks at every place within
// the sixteen bytes that are compared at a time.
std::vector<std::string> titles_tied_to_line_breaks(std::size_t size, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> cut(1, 40);
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < size; ++i) {
    const int kind = percent(rng);
    std::string title;
    if (kind < 40) {
      title = rich_title(rng);
    } else if (kind < 80) {
      title = long_title(rng);
    } else if (kind < 90) {
      title = std::string("Repeated title, cut anywhere at all").substr(0, cut(rng)) + "\n";
    } else {
      const std::size_t length = cut(rng);
      title = {'#', static_cast<char>('A' + length)};
      title.append(length, 'x');
      title.push_back('\n');
    }
    titles.push_back(title);
  }
  return titles;
}

// Titles as the list may hold them when they point into the lines as read:
// the title runs on into the next line after a CR LF, a lone CR or an LF,
// or its line feed or CR is the last byte of its allocation.  The ordering
// must put them exactly where it puts their NUL-ended copies, and read
// nothing past their ends: the bytes after them would reorder equal titles
// if read, and sanitizer builds catch a read past an allocation.
TEST(SortLinks, TitlesEndedByLineBreaksSortAsTheirCopies) {
  static const char kJunk[] = {'A', 'z', '\r', '\n', '0', '\x80', '\t', '_'};
  for (std::size_t size : {300, 20000, 300000}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(4242 + static_cast<unsigned>(size));
    std::uniform_int_distribution<std::size_t> junk_byte(0, sizeof kJunk - 1);
    std::vector<std::string> titles = titles_tied_to_line_breaks(size, rng);
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::string> urls(size);
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i) {
      std::string title = titles[i];
      if (!title.empty() && title.back() == '\n') {
        title.pop_back();
        const int form = percent(rng) % 5;
        title += form == 0 ? "\r\n" : form == 1 || form == 3 ? "\r" : "\n";
        if (form < 3) {
          for (int j = percent(rng) % 4; j >= 0; --j)
            title += kJunk[junk_byte(rng)];
        }
      }
      title += '\0';
      texts.push_back(std::make_unique<char[]>(title.size()));
      std::memcpy(texts.back().get(), title.data(), title.size());
      urls[i] = std::to_string(i) + "\n";
      append_record(LinkRecord{texts.back().get(), urls[i].c_str(), "d\n"});
    }
    for (std::string& t : titles)
      t = compared_text(t.c_str());
    expect_sorted_as(stable_sorted(first_order(size), titles));
    if (HasFailure())
      return;
  }
}

// The titles of the page-end tests below, and how many distances from a
// memory page's end each stands at.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kDistances = 20;
const char* const kPageEndTitles[] = {"",
                                      "a",
                                      "Ab",
                                      "abC",
                                      "ABcd",
                                      "abcde",
                                      "aBcDeF",
                                      "abcdefg",
                                      "ABCDEFGH",
                                      "abcdefghi",
                                      "[a",
                                      "a_",
                                      "abcdefghijklmno",
                                      "ABCDEFGHIJKLMNOP",
                                      "abcdefghijklmnopq"};

// The ordering takes up to eight title bytes in one read where they lie
// within one memory page, and byte by byte where they reach into the next.
// Titles of records that end at every distance from a page's end, with
// other bytes after their ends, sort as their NUL-ended copies.
TEST(SortLinks, RecordTitlesNearTheEndOfAPageSortAsTheirCopies) {
  // Each title with each end: a NUL, or an LF or CR followed by more text.
  // Each form of them gets a page per distance, at whose end it stands.
  std::vector<std::string> forms;
  for (const char* t : kPageEndTitles) {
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
  std::vector<std::string> urls(pages);
  for (std::size_t f = 0; f < forms.size(); ++f) {
    for (std::size_t distance = 0; distance < kDistances; ++distance) {
      const std::string& form = forms[f];
      char* page_end = first_page + (f * kDistances + distance + 1) * kPage;
      char* title = page_end - distance - form.size();
      std::memcpy(title, form.data(), form.size());
      urls[copies.size()] = std::to_string(copies.size()) + "\n";
      append_record(LinkRecord{title, urls[copies.size()].c_str(), "d\n"});
      copies.push_back(compared_text(title));
    }
  }
  expect_sorted_as(stable_sorted(first_order(copies.size()), copies));
}

// A title in the file is keyed sixteen bytes in one read or as many as it
// has.  Titles in a mapped link file, each ending at every distance from
// the end of a memory page, the rest of which holds the next entry's
// lines, sort as their copies.
TEST(SortLinks, FileTitlesNearTheEndOfAPageSortAsTheirCopies) {
  std::string text;
  std::vector<std::string> titles;
  const std::size_t kinds = std::size(kPageEndTitles) - 1;
  for (std::size_t k = 0; k < kinds * kDistances; ++k) {
    const std::string title = std::string(kPageEndTitles[1 + k % kinds]) + "\n";
    const std::size_t target = (kPage - (title.size() + k / kinds) % kPage) % kPage;
    while (text.size() % kPage != target)
      text += '\n';
    text += title + std::to_string(titles.size()) + "\n*\n";
    titles.push_back(compared_text(title.c_str()));
  }
  TempDir dir;
  write_file(dir.file("links.txt"), text);
  ASSERT_NO_FATAL_FAILURE(read_link_file_quietly(dir.file("links.txt")));
  ASSERT_TRUE(is_mapped(link_storage.source));
  EXPECT_EQ(nodes_in_file(), titles.size());
  expect_sorted_as(stable_sorted(first_order(titles.size()), titles));
}

}  // namespace
