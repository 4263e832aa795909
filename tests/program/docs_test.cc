// The documents against the built program.  The README's table of messages
// is run row by row: each situation it names is brought about with the
// built program, and what the program says, its exit status and the page
// it leaves are compared with the row.  The manual page's DIAGNOSTICS and
// readme.txt's Messages must quote every text those runs print, and no
// text that none of them prints, so that a message misspelt in any of the
// three fails here; and every text that the unit of messages spells must
// be printed in one of those runs, so that no message goes without a row.
//
// Texts are compared with the names in them put as the documents put them:
// INPUT for the link file, PAGE for the page (the README's OUTPUT.html),
// FILE for a file a run leaves.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

using Texts = std::vector<std::string>;

std::string source_file(const std::string& name) {
  const std::string text = read_file(std::string(COBWEAVE_SOURCE_DIR) + "/" + name);
  EXPECT_FALSE(text.empty()) << name << " cannot be read";
  return text;
}

Texts lines_of(const std::string& text) {
  Texts lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::size_t indent_of(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

// --- the README's table ---

// One row of the README's table of messages.
struct Row {
  std::string situation;  // the first cell
  Texts messages;         // the quoted texts, in order
  bool after_progress;    // "..." first: the messages end what a run said so far
  bool no_line_end;       // "(no line end)": the last message has none
  int status = -1;
  std::string page;  // the last cell
};

// The lines of `text` from the line `heading` up to the next heading of
// the same kind (a line that begins with `next`).
Texts section(const std::string& text, const std::string& heading, const std::string& next) {
  const Texts lines = lines_of(text);
  auto begin = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(begin, lines.end()) << "no section " << heading;
  if (begin == lines.end())
    return {};
  auto end = std::find_if(begin + 1, lines.end(),
                          [&](const std::string& line) { return line.starts_with(next); });
  return Texts(begin + 1, end);
}

Texts quoted_in(const std::string& cell) {
  Texts quotes;
  for (std::size_t open = cell.find('`'); open != std::string::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos)
      break;
    quotes.push_back(replaced(cell.substr(open + 1, close - open - 1), "OUTPUT.html", "PAGE"));
    open = cell.find('`', close + 1);
  }
  return quotes;
}

Row row_of(const std::string& line) {
  Texts cells;
  std::string cell;
  std::istringstream in(line.substr(1));
  while (std::getline(in, cell, '|'))
    cells.push_back(trimmed(cell));
  Row row;
  if (cells.size() != 4) {
    ADD_FAILURE() << "a row of the table without its four cells: " << line;
    return row;
  }
  row.situation = cells[0];
  row.messages = quoted_in(cells[1]);
  row.after_progress = cells[1].starts_with("...");
  row.no_line_end = cells[1].ends_with("(no line end)");
  row.status = cells[2] == "0" ? 0 : cells[2] == "1" ? 1 : -1;
  EXPECT_NE(row.status, -1) << "exit status " << cells[2] << " in the row " << row.situation;
  row.page = cells[3];
  return row;
}

// The README's section on messages: the banner it quotes, and the table.
struct ReadmeMessages {
  Texts banner;
  std::vector<Row> rows;
};

ReadmeMessages readme_messages() {
  ReadmeMessages found;
  const Texts lines = section(source_file("README.md"), "## Messages and exit status", "## ");
  int table_line = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("    ") && found.rows.empty())
      found.banner.push_back(trimmed(line));
    else if (line.starts_with("|") && ++table_line > 2)  // past the head and its rule
      found.rows.push_back(row_of(line));
  }
  EXPECT_FALSE(found.banner.empty()) << "the README quotes no banner";
  EXPECT_FALSE(found.rows.empty()) << "the README has no table of messages";
  return found;
}

// --- the manual page ---

// Troff's escapes as the page uses them, spelled out.
std::string untroffed(std::string text) {
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"\\-", "-"},
                                 {"\\(ga", "`"},
                                 {"\\(aq", "'"},
                                 {"\\&", ""},
                                 {"\\fI", ""},
                                 {"\\fB", ""},
                                 {"\\fR", ""},
                                 {"\\fP", ""},
                                 {"\\e", "\\"}})
    text = replaced(text, from, to);
  return text;
}

// The words of a macro line, a quoted one as one word.
Texts macro_words(const std::string& line) {
  Texts words;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && (at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const bool quoted = line[at] == '"';
    const std::size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
    words.push_back(
        line.substr(at + quoted, end == std::string::npos ? std::string::npos : end - at - quoted));
    at = end == std::string::npos ? end : end + quoted;
  }
  return words;
}

// The text a font macro (.B, .BI, .IB, .BR ...) shows, with its italic
// words, which stand for names, as the names are spelled in the table.
std::string macro_text(const std::string& line) {
  static const std::map<std::string, std::string> kNames = {
      {"input", "INPUT"}, {"output", "OUTPUT"}, {"page", "PAGE"}, {"file", "FILE"}};
  const std::string fonts = line.substr(1, line.find(' ') - 1);
  const Texts words = macro_words(line);
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const char font = fonts.size() == 1 ? fonts[0] : fonts[i % 2];
    if (fonts.size() == 1 && i > 0)
      text += ' ';
    const auto name = kNames.find(words[i]);
    text += font == 'I' ? (name != kNames.end() ? name->second : "<" + words[i] + ">") : words[i];
  }
  return replaced(untroffed(text), "OUTPUT.html", "PAGE");
}

// The texts the manual page's DIAGNOSTICS quotes: the tag of each
// paragraph, and every line of its examples.
Texts manual_page_quotes() {
  Texts quotes;
  bool tag = false, example = false;
  const Texts lines = section(source_file("doc/cobweave.1"), ".SH DIAGNOSTICS", ".SH ");
  for (const std::string& line : lines) {
    if (line == ".EX" || line == ".EE") {
      example = line == ".EX";
    } else if (example) {
      if (!trimmed(line).empty())
        quotes.push_back(untroffed(line));
    } else if (tag) {
      quotes.push_back(macro_text(line));
    }
    tag = line == ".TP";
  }
  return quotes;
}

// --- readme.txt ---

// The texts readme.txt's Messages quotes: a line at the margin with an
// explanation indented under it, and the lines of a block set off by an
// empty line after a line that ends in a colon, indented further than it.
// A line of a block indented further than the block's first goes on with
// the one before, so that a long text fits the guide's 78 columns.
Texts user_guide_quotes() {
  Texts quotes;
  const Texts lines = section(source_file("doc/readme.txt"), "Messages", "Licence");
  std::size_t block_indent = std::string::npos;  // the least indent of a quoted block
  std::size_t first_indent = std::string::npos;  // the indent of its first line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (trimmed(line).empty()) {
      if (i > 0 && lines[i - 1].ends_with(":"))
        block_indent = indent_of(lines[i - 1]) + 1;
      else if (i > 0 && !trimmed(lines[i - 1]).empty())
        block_indent = std::string::npos;
      first_indent = std::string::npos;
    } else if (block_indent != std::string::npos && indent_of(line) >= block_indent) {
      if (first_indent != std::string::npos && indent_of(line) > first_indent)
        quotes.back() += " " + trimmed(line);
      else
        quotes.push_back(trimmed(line));
      first_indent = std::min(first_indent, indent_of(line));
    } else {
      block_indent = std::string::npos;
      if (indent_of(line) == 0 && i + 1 < lines.size() && indent_of(lines[i + 1]) == 4 &&
          !trimmed(lines[i + 1]).empty() && line != "--------")
        quotes.push_back(line);
    }
  }
  // Its example names: links.txt, links.html and the files a run leaves.
  for (std::string& quote : quotes) {
    quote = replaced(replaced(quote, "links.txt", "INPUT"), "links.html", "PAGE");
    quote = std::regex_replace(quote, std::regex(R"(\.cobweave-(old-)?[A-Za-z0-9]+)"), "FILE");
  }
  return quotes;
}

// --- texts named in passing ---

// True for a text that reads like one of the program's: it begins with a
// capital and holds a blank or ends in a full stop.
bool reads_like_a_message(const std::string& text) {
  return !text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
         (text.find(' ') != std::string::npos || text.ends_with("."));
}

// The texts between `open` and `close` anywhere in `text` that read like
// the program's, or, `capitals` set, that begin with a capital.
Texts spans_in(const std::string& text, char open, char close, bool capitals = false) {
  Texts spans;
  for (std::size_t at = text.find(open); at != std::string::npos;) {
    const std::size_t end = text.find(close, at + 1);
    if (end == std::string::npos)
      break;
    const std::string span = text.substr(at + 1, end - at - 1);
    const bool capital = !span.empty() && std::isupper(static_cast<unsigned char>(span[0]));
    if ((capitals ? capital : reads_like_a_message(span)) && span.find('\n') == std::string::npos)
      spans.push_back(span);
    at = text.find(open, end + 1);
  }
  return spans;
}

// The README sets in code nothing else that begins with a capital.
Texts readme_mentions() {
  Texts spans = spans_in(source_file("README.md"), '`', '`', true);
  for (std::string& span : spans)
    span = replaced(span, "OUTPUT.html", "PAGE");
  return spans;
}

// The bold texts of the manual page's font macros that read like the
// program's: all of a .B or .BI line, the bold words of a .BR or .RB.
Texts manual_page_mentions() {
  Texts mentions;
  for (const std::string& line : lines_of(source_file("doc/cobweave.1"))) {
    const std::string macro = line.substr(0, line.find(' '));
    Texts texts;
    if (macro == ".B" || macro == ".BI") {
      texts.push_back(macro_text(line));
    } else if (macro == ".BR" || macro == ".RB") {
      const Texts words = macro_words(line);
      for (std::size_t i = macro == ".BR" ? 0 : 1; i < words.size(); i += 2)
        texts.push_back(untroffed(words[i]));
    }
    for (const std::string& text : texts)
      if (reads_like_a_message(text))
        mentions.push_back(text);
  }
  return mentions;
}

Texts user_guide_mentions() {
  Texts spans = spans_in(source_file("doc/readme.txt"), '"', '"');
  for (std::string& span : spans)
    span = replaced(replaced(span, "links.txt", "INPUT"), "links.html", "PAGE");
  return spans;
}

// --- the runs ---

constexpr char kInput[] = "my-links.txt";
constexpr char kOutput[] = "my-page";
constexpr char kPage[] = "my-page.html";

// What a run into one situation said and left.
struct Outcome {
  RunResult run;
  std::string page_before;        // the page's bytes before the run ("" = none)
  std::string page_after;         // and after
  bool page_there = false;        // after the run
  Names left_before, left_after;  // the folder's names around the run
  std::string kept;               // the bytes of a file the run named as left
};

// The messages after the banner, one a line, with the names in them put
// as the documents put them; `line_end` tells whether the last one had one.
Texts said(const std::string& err, const std::string& input, const std::string& page,
           bool* line_end) {
  std::string rest = after_banner(err);
  *line_end = rest.empty() || rest.ends_with("\r\n");
  Texts texts;
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find("\r\n", at);
    if (end == std::string::npos)
      end = rest.size();
    std::string text = rest.substr(at, end - at);
    text = std::regex_replace(text, std::regex(R"([^ ]*\.cobweave-(old-)?[A-Za-z0-9]+)"), "FILE");
    if (!input.empty())
      text = replaced(text, input, "INPUT");
    texts.push_back(replaced(text, page, "PAGE"));
    at = end + 2;
  }
  return texts;
}

// The bytes of the page, or "" where it is no file.
std::string page_bytes(const TempDir& dir) {
  struct stat st;
  return stat(dir.file(kPage).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_file(dir.file(kPage))
                                                                        : "";
}

// A run in `dir` whose page may stand there before; fills in the outcome.
Outcome run_in(const TempDir& dir, RunOptions options, const std::string& old_page = "") {
  Outcome o;
  if (!old_page.empty())
    write_file(dir.file(kPage), old_page);
  o.page_before = old_page;
  o.left_before = list_dir(dir.path());
  o.run = run_tool(options);
  o.page_there = file_exists(dir.file(kPage));
  o.page_after = page_bytes(dir);
  o.left_after = list_dir(dir.path());
  return o;
}

RunOptions with_fault(RunOptions options, const std::string& fault) {
  return with_preloaded(std::move(options), COBWEAVE_PAGE_FAULTS, {"COBWEAVE_FAULT=" + fault});
}

// A link file of `count` entries, in reverse title order.
std::string numbered_links(int count) {
  std::string text;
  for (int i = count; i-- > 0;)
    text += "Title " + std::to_string(i) + "\nhttps://example.org/" + std::to_string(i) +
            "\nentry " + std::to_string(i) + "\n";
  return text;
}

Outcome run_that_works(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  return run_in(dir, in_dir(dir, {kInput, kOutput}), "old page");
}

Outcome wrong_arguments(const TempDir& dir) { return run_in(dir, in_dir(dir, {kInput})); }

Outcome input_missing(const TempDir& dir) { return run_in(dir, in_dir(dir, {kInput, kOutput})); }

Outcome input_unreadable(const TempDir& dir) {
  mkdir(dir.file(kInput).c_str(), 0755);
  return run_in(dir, in_dir(dir, {kInput, kOutput}));
}

// Under an address-space limit that is met while the link file is read.
Outcome memory_runs_out(const TempDir& dir) {
  write_file(dir.file(kInput), numbered_links(300000));
  RunOptions options = in_dir(dir, {kInput, kOutput});
  options.memory_limit = 12 << 20;
  return run_in(dir, options);
}

// The page's name is a folder's, which no file can replace.
Outcome page_unmakable(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  mkdir(dir.file(kPage).c_str(), 0755);
  return run_in(dir, in_dir(dir, {kInput, kOutput}));
}

Outcome page_unwritable(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  RunOptions options = in_dir(dir, {kInput, kOutput});
  options.file_size_limit = 7;
  return run_in(dir, options, "old page");
}

// A page with a second link is rewritten in place; every write into it
// after the first fails, so that its old bytes cannot be put back either.
Outcome old_bytes_kept(const TempDir& dir) {
  write_file(dir.file(kInput), numbered_links(3000));
  write_file(dir.file(kPage), numbered_links(4000));
  EXPECT_EQ(link(dir.file(kPage).c_str(), dir.file("other.html").c_str()), 0);
  Outcome o = run_in(dir, with_fault(in_dir(dir, {kInput, kOutput}), "rewrite"),
                     read_file(dir.file(kPage)));
  for (const std::string& name : o.left_after)
    if (name.starts_with(".cobweave-old-"))
      o.kept = read_file(dir.file(name));
  return o;
}

Outcome temp_file_left(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  Outcome o = run_in(dir, with_fault(in_dir(dir, {kInput, kOutput}), "remove"), "old page");
  for (const std::string& name : o.left_after)
    if (name.starts_with(".cobweave-"))
      o.kept = read_file(dir.file(name));
  return o;
}

// Another program holds an exclusive lock on the file `held` in `dir`
// until the run has said a line after the one that begins with `after`
// (or for thirty seconds, on a busy machine), then lets go.
Outcome run_while_held(const TempDir& dir, const std::string& held, const std::string& after) {
  const int holder = open(dir.file(held).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(flock(holder, LOCK_EX), 0);
  Outcome o;
  o.page_before = page_bytes(dir);
  o.left_before = list_dir(dir.path());
  RunningTool running = start_tool(in_dir(dir, {kInput, kOutput}));
  // Until the run says a line after the one that begins with `after`.
  std::string early;
  const auto said_more = [&] {
    const std::size_t line = early.find(after);
    return line != std::string::npos &&
           early.find("\r\n", early.find("\r\n", line) + 2) != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!said_more() && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {running.err_fd, POLLIN, 0};
    char bytes[4096];
    const ssize_t n = poll(&p, 1, 100) > 0 ? read(running.err_fd, bytes, sizeof bytes) : 0;
    if (n < 0 || (n == 0 && (p.revents & POLLHUP)))
      break;
    early.append(bytes, static_cast<std::size_t>(n));
  }
  close(holder);
  o.run = finish_tool(running);
  o.run.err = early + o.run.err;
  o.page_there = file_exists(dir.file(kPage));
  o.page_after = page_bytes(dir);
  o.left_after = list_dir(dir.path());
  return o;
}

// Another program holds a lock on the page while the run writes it.
Outcome page_held(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  write_file(dir.file(kPage), "old page");
  return run_while_held(dir, kPage, "Generating ");
}

// Another program holds a lock on the link file, as one that writes it
// does, when the run comes to read it.
Outcome link_file_held(const TempDir& dir) {
  write_file(dir.file(kInput), kSmallLinks);
  write_file(dir.file(kPage), "old page");
  return run_while_held(dir, kInput, "Reading in ");
}

// Each situation of the README's table, by the words its first cell begins
// with, and how the program is brought into it; a situation that cannot be
// brought about here says why.
struct Situation {
  const char* begins;
  std::function<Outcome(const TempDir&)> bring_about;
  const char* cannot = nullptr;
};

const std::vector<Situation>& situations() {
  static const std::vector<Situation> kSituations = {
      {"complete run", run_that_works},
      {"not exactly two arguments", wrong_arguments},
      {"input cannot be opened", input_missing},
      {"input opens but cannot be read", input_unreadable},
      {"memory runs out", memory_runs_out,
       kSanitized ? "a sanitized program cannot run under an address-space limit" : nullptr},
      {"page cannot be created", page_unmakable},
      {"page cannot be written in full", page_unwritable},
      {"another program holds the page", page_held},
      {"another program holds the link file", link_file_held},
      {"old bytes of a page rewritten in place cannot be put back", old_bytes_kept},
      {"a temporary file cannot be removed", temp_file_left},
  };
  return kSituations;
}

const Situation* situation_of(const Row& row) {
  for (const Situation& s : situations())
    if (row.situation.starts_with(s.begins))
      return &s;
  return nullptr;
}

// --- what the runs said, for the other documents ---

// What the run into situation `s` said and left, run once.
const Outcome& outcome_of(const Situation& s) {
  static std::map<const Situation*, Outcome> outcomes;
  auto found = outcomes.find(&s);
  if (found == outcomes.end()) {
    TempDir dir;
    found = outcomes.emplace(&s, s.bring_about(dir)).first;
  }
  return found->second;
}

// The banner's lines that hold text.
Texts banner_lines() {
  Texts lines;
  for (std::string line : lines_of(banner()))
    if (!trimmed(line = replaced(line, "\r", "")).empty())
      lines.push_back(line);
  return lines;
}

// Every text the program prints in the runs into the README's situations,
// and its banner.  A situation that cannot be run here counts with the
// texts of its row.
std::set<std::string> printed_texts() {
  const Texts banner_texts = banner_lines();
  std::set<std::string> found(banner_texts.begin(), banner_texts.end());
  for (const Row& row : readme_messages().rows) {
    const Situation* s = situation_of(row);
    if (s != nullptr && s->cannot != nullptr) {
      found.insert(row.messages.begin(), row.messages.end());
    } else if (s != nullptr) {
      bool line_end = false;
      for (const std::string& text : said(outcome_of(*s).run.err, kInput, kPage, &line_end))
        found.insert(text);
    }
  }
  return found;
}

// The text of a C++ string literal's body, its escapes spelled out; a
// name that a message puts in (%s) stays as it is.
std::string unescaped(const std::string& body) {
  static const std::map<char, char> kEscapes = {{'n', '\n'}, {'r', '\r'},  {'t', '\t'},
                                                {'"', '"'},  {'\\', '\\'}, {'\'', '\''}};
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto escape =
        body[i] == '\\' && i + 1 < body.size() ? kEscapes.find(body[i + 1]) : kEscapes.end();
    text += escape != kEscapes.end() ? escape->second : body[i];
    i += escape != kEscapes.end();
  }
  return text;
}

// The pieces of text in the string literals of the source `name`, cut at
// each line feed and each place a name is put in, that hold a letter.
Texts spelled_in(const std::string& name) {
  Texts pieces;
  for (const std::string& line : lines_of(source_file(name))) {
    if (line.starts_with("#"))
      continue;
    static const std::regex kLiteral(R"re("((\\.|[^"\\])*)")re");
    for (std::sregex_iterator it(line.begin(), line.end(), kLiteral), end; it != end; ++it) {
      std::string text = replaced(unescaped((*it)[1].str()), "%s", "\n");
      for (const std::string& piece : lines_of(text))
        if (std::any_of(piece.begin(), piece.end(), [](char c) { return std::isalpha(c); }))
          pieces.push_back(piece);
    }
  }
  EXPECT_FALSE(pieces.empty()) << name << " spells no text";
  return pieces;
}

// --- the checks ---

// Every text the program spells stands in a text that the runs into the
// README's situations print, so that no message goes without its row.
TEST(Messages, EachIsPrintedInASituationOfTheTable) {
  const std::set<std::string> printed = printed_texts();
  for (const std::string& piece : spelled_in(COBWEAVE_MESSAGES_SOURCE))
    EXPECT_TRUE(
        std::any_of(printed.begin(), printed.end(),
                    [&](const std::string& text) { return text.find(piece) != std::string::npos; }))
        << "\"" << piece << "\" is printed in no situation of the README's table";
}

// Every row names a situation of the list above, and every situation has
// its row, once.
TEST(Readme, TableNamesEachSituationOnce) {
  std::map<const Situation*, int> rows_of;
  for (const Row& row : readme_messages().rows) {
    const Situation* s = situation_of(row);
    EXPECT_NE(s, nullptr) << "no situation is known for the row \"" << row.situation << "\"";
    ++rows_of[s];
  }
  for (const Situation& s : situations())
    EXPECT_EQ(rows_of[&s], 1) << "rows for the situation \"" << s.begins << "\"";
}

// The page a row's last cell says the run leaves.
void expect_page_as_told(const Row& row, const Outcome& o) {
  const std::string& page = row.page;
  if (page.starts_with("written")) {
    EXPECT_TRUE(o.page_after.starts_with(kHead) && o.page_after.ends_with(kTail)) << o.page_after;
  } else if (page.starts_with("none")) {
    EXPECT_FALSE(o.page_there);
    EXPECT_EQ(o.left_after, o.left_before);
  } else if (page.starts_with("untouched")) {
    EXPECT_EQ(o.page_after, o.page_before);
    EXPECT_EQ(o.left_after, o.left_before);
  } else if (page.starts_with("part new")) {
    EXPECT_NE(o.page_after, o.page_before);
    EXPECT_TRUE(o.kept == o.page_before) << "the old bytes are not whole in the file named";
  } else {
    ADD_FAILURE() << "the page cell \"" << page << "\" is none of written, none, untouched, "
                  << "part new";
  }
  if (page.find("FILE") != std::string::npos && !page.starts_with("part new")) {
    EXPECT_FALSE(o.kept.empty()) << "no file is left that the run named";
  }
}

// Runs the program into the situation of each row, and compares what it
// says, its exit status and the page it leaves with the row.
TEST(Readme, EachRowIsWhatTheProgramSaysAndDoes) {
  const ReadmeMessages readme = readme_messages();
  ASSERT_FALSE(readme.rows.empty());
  const Row& complete = readme.rows.front();
  ASSERT_EQ(situation_of(complete), &situations().front()) << "the table begins with a run "
                                                              "that works";
  for (const Row& row : readme.rows) {
    SCOPED_TRACE("the row \"" + row.situation + "\"");
    const Situation* s = situation_of(row);
    if (s == nullptr || s->cannot != nullptr) {
      if (s != nullptr)
        std::printf("not run here, as %s: %s\n", s->cannot, row.situation.c_str());
      continue;
    }
    const Outcome& o = outcome_of(*s);
    bool line_end = false;
    Texts texts = said(o.run.err, kInput, kPage, &line_end);
    if (row.after_progress) {
      ASSERT_GE(texts.size(), row.messages.size()) << o.run.err;
      const std::size_t before = texts.size() - row.messages.size();
      EXPECT_TRUE(before <= complete.messages.size() &&
                  std::equal(texts.begin(), texts.begin() + before, complete.messages.begin()))
          << "what the run said before these messages is not the start of a complete run";
      texts.erase(texts.begin(), texts.begin() + before);
    }
    EXPECT_EQ(texts, row.messages) << escaped(o.run.err);
    EXPECT_EQ(line_end, !row.no_line_end) << "the line end after the last message";
    EXPECT_EQ(o.run.signal, 0);
    EXPECT_EQ(o.run.status, row.status);
    EXPECT_EQ(o.run.out, "");
    expect_page_as_told(row, o);
  }
}

// The README quotes the banner every run begins with.
TEST(Readme, QuotesTheBanner) { EXPECT_EQ(readme_messages().banner, banner_lines()); }

// A user's reference and how its quotes are found: those that stand for
// the program's texts, and the texts it names in passing.
struct Reference {
  const char* name;
  Texts (*quotes)();
  Texts (*mentions)();
};

class Quotes : public testing::TestWithParam<Reference> {};

// The reference quotes each text the program printed, and no other.
TEST_P(Quotes, AreTheTextsTheProgramPrints) {
  const Texts quoted = GetParam().quotes();
  const std::set<std::string> printed = printed_texts();
  for (const std::string& text : quoted)
    EXPECT_TRUE(printed.count(text))
        << GetParam().name << " quotes \"" << text << "\", which the program does not print";
  for (const std::string& text : printed)
    EXPECT_TRUE(std::find(quoted.begin(), quoted.end(), text) != quoted.end())
        << GetParam().name << " does not quote \"" << text << "\"";
}

void PrintTo(const Reference& reference, std::ostream* out) { *out << reference.name; }

// Every text the reference names in passing is one the program prints.
TEST_P(Quotes, NameInPassingOnlyTextsTheProgramPrints) {
  const std::set<std::string> printed = printed_texts();
  for (const std::string& text : GetParam().mentions())
    EXPECT_TRUE(printed.count(text))
        << GetParam().name << " names \"" << text << "\", which the program does not print";
}

// The README's quotes: its banner, and the messages of its table.
Texts readme_quotes() {
  const ReadmeMessages readme = readme_messages();
  Texts quotes = readme.banner;
  for (const Row& row : readme.rows)
    quotes.insert(quotes.end(), row.messages.begin(), row.messages.end());
  return quotes;
}

INSTANTIATE_TEST_SUITE_P(
    Docs, Quotes,
    testing::Values(Reference{"README.md", readme_quotes, readme_mentions},
                    Reference{"doc/cobweave.1", manual_page_quotes, manual_page_mentions},
                    Reference{"doc/readme.txt", user_guide_quotes, user_guide_mentions}),
    [](const testing::TestParamInfo<Reference>& info) {
      const std::string name = info.param.name;
      return name == "README.md"        ? std::string("Readme")
             : name == "doc/cobweave.1" ? "ManualPage"
                                        : "UserGuide";
    });

}  // namespace
