// Manual pages in roff (the man macros), one per available command.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"
#include "platform/cli/pages.h"

namespace talvo::cli {

namespace {

// The page's name: the command path with "-" for blanks ("talvo-compute-disk").
std::string PageName(const Command& cmd) {
  // Only blanks are replaced, so the path "app compute disk" gives "app-compute-disk".
  std::string name = cmd.CommandPath();
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name;
}

// Text that roff prints as it stands: backslashes and hyphens escaped (a plain "-" may come out
// as a typographic hyphen, which breaks copying a flag from the page), and a line that would
// start with a control character ("." or "'") protected.
std::string Escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // A dot or apostrophe first on a line would be read as a roff request; the zero-width \& in
    // front makes it text. The start of the text counts as a line start.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Set after the check, so only the character right after a newline is treated as opening a
    // line.
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Filled text: one paragraph per run of non-empty lines, leading blanks dropped.
std::string Paragraphs(std::string_view text) {
  std::string out;
  bool in_paragraph = false;
  size_t at = 0;
  // The <= reads the text after the last newline as a final line even when empty; at then becomes
  // size + 1 and the loop ends.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line = Trim(text.substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) {
      in_paragraph = false;
      continue;
    }
    // .PP is left out before the first paragraph, so "a\n\nb" gives "a\n.PP\nb\n".
    if (!in_paragraph && !out.empty()) out += ".PP\n";
    in_paragraph = true;
    out += Escape(line) + "\n";
  }
  return out;
}

// Lines kept as they are (examples), without the blank lines around them and without the
// indentation that all of them share.
std::string Verbatim(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    // All-blank lines become empty so they neither count for the common indent nor keep their
    // blanks.
    if (line.find_last_not_of(" \t\r") == std::string_view::npos) line = {};
    lines.push_back(line);
    at = nl + 1;
  }
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The indent is counted in characters, a tab counting as one: lines opening with one tab and
  // with two tabs share an indent of 1.
  size_t indent = std::string_view::npos;
  for (std::string_view line : lines) {
    if (!line.empty()) indent = std::min(indent, line.find_first_not_of(" \t"));
  }
  std::string body;
  for (std::string_view line : lines) {
    body += Escape(line.empty() ? line : line.substr(indent)) + "\n";
  }
  // .RS 4 indents the block and .nf stops filling so each line prints as written; .fi and .RE
  // restore both.
  return ".PP\n.RS 4\n.nf\n" + body + ".fi\n.RE\n";
}

// A flag as a tagged paragraph: "-o, --out string" and its help text, one line per line.
std::string FlagEntry(const Flag& f) {
  std::string tag;
  if (f.Letter() != 0) tag = "\\fB" + Escape(std::string("-") + f.Letter()) + "\\fR, ";
  tag += "\\fB" + Escape("--" + f.Name()) + "\\fR";
  // Letter and name are bold and the kind italic; bools take no value, so they show no kind.
  if (f.Kind() != FlagKind::kBool) tag += " \\fI" + Escape(KindName(f.Kind())) + "\\fR";
  std::string body;
  std::string_view usage = f.Usage();
  size_t at = 0;
  // Each non-empty usage line goes out trimmed on its own line, .br forcing the break that filling
  // would drop; the default follows as a last line.
  while (at <= usage.size()) {
    size_t nl = usage.find('\n', at);
    if (nl == std::string_view::npos) nl = usage.size();
    std::string line = Trim(usage.substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) continue;
    if (!body.empty()) body += ".br\n";
    body += Escape(line) + "\n";
  }
  std::string def = f.DefaultText();
  if (!def.empty()) {
    if (!body.empty()) body += ".br\n";
    body += Escape("(default " + def + ")") + "\n";
  }
  return ".TP\n" + tag + "\n" + body;
}

std::string FlagSection(const std::string& title, const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> shown;
  for (const Flag* f : flags) {
    if (!f->Hidden()) shown.push_back(f);
  }
  // With no visible flags not even the heading is written.
  if (shown.empty()) return "";
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::string out = ".SH " + title + "\n";
  for (const Flag* f : shown) out += FlagEntry(*f);
  return out;
}

std::string Reference(const Command& cmd, const std::string& section) {
  return "\\fB" + Escape(PageName(cmd)) + "\\fR(" + section + ")";
}

}  // namespace

// Sections come in fixed order: header, NAME, SYNOPSIS, DESCRIPTION, ALIASES, COMMANDS, both
// option sections, the caller's extra sections, EXAMPLES, SEE ALSO; each optional one is left out
// when empty.
std::string GenMan(Command& cmd, const ManOptions& options) {
  const std::string& section = options.Section;
  std::string upper = PageName(cmd);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto quoted = [](std::string_view s) { return "\"" + Escape(s) + "\""; };
  // Each .TH argument is quoted so blanks stay in one argument; .nh turns off hyphenation and .ad
  // l left-aligns the text.
  std::string out = ".TH " + quoted(upper) + " " + quoted(section) + " " + quoted(options.Date) +
                    " " + quoted(options.Source) + " " + quoted(options.Manual) + "\n.nh\n.ad l\n";

  std::string summary = cmd.Short;
  // NAME needs a description: the short text, else the trimmed first line of the long text, else
  // the command path.
  if (summary.empty()) summary = Trim(std::string_view(cmd.Long).substr(0, cmd.Long.find('\n')));
  if (summary.empty()) summary = cmd.CommandPath();
  out += ".SH NAME\n" + Escape(PageName(cmd)) + " \\- " + Escape(summary) + "\n";

  // A command that cannot run is shown as a group taking a subcommand.
  out += ".SH SYNOPSIS\n\\fB" +
         Escape(cmd.Runnable() ? cmd.UseLine() : cmd.CommandPath() + " [command]") + "\\fR\n";

  std::string description = cmd.Long.empty() ? cmd.Short : cmd.Long;
  if (!Trim(description).empty()) out += ".SH DESCRIPTION\n" + Paragraphs(description);

  if (!cmd.Aliases.empty()) {
    std::string aliases = cmd.Name();
    for (const auto& a : cmd.Aliases) aliases += ", " + a;
    out += ".SH ALIASES\n" + Escape(aliases) + "\n";
  }

  std::string commands;
  for (const auto& child : cmd.Commands()) {
    // Unavailable commands get no entry here, none in SEE ALSO and no page from GenManTree.
    if (!child->IsAvailable()) continue;
    commands += ".TP\n\\fB" + Escape(child->Name()) + "\\fR\n";
    if (!child->Short.empty()) commands += Escape(child->Short) + "\n";
  }
  if (!commands.empty()) out += ".SH COMMANDS\n" + commands;

  out += FlagSection("OPTIONS", cmd.LocalFlags());
  out += FlagSection("OPTIONS INHERITED FROM PARENT COMMANDS", cmd.InheritedFlags());
  for (const ManSection& extra : options.Sections) {
    out += ".SH " + Escape(extra.Title) + "\n";
    for (const auto& [term, text] : extra.Entries) {
      out += ".TP\n\\fB" + Escape(term) + "\\fR\n" + Paragraphs(text);
    }
  }

  if (!Trim(cmd.Example).empty()) out += ".SH EXAMPLES\n" + Verbatim(cmd.Example);

  std::vector<std::string> see_also;
  // The parent comes first, then the available children; a comma ends every line but the last.
  if (const Command* parent = cmd.Parent()) see_also.push_back(Reference(*parent, section));
  for (const auto& child : cmd.Commands()) {
    if (child->IsAvailable()) see_also.push_back(Reference(*child, section));
  }
  if (!see_also.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < see_also.size(); ++i) {
      out += see_also[i] + (i + 1 < see_also.size() ? ",\n" : "\n");
    }
  }
  return out;
}

Status GenManTree(Command& root, const std::string& dir, const ManOptions& options) {
  // Only a command without a parent gets the default commands added, before its page is written;
  // recursive calls always pass children.
  if (root.Parent() == nullptr) root.InitDefaultCommands();
  // An empty directory leaves the page path relative.
  std::string base = dir.empty() || dir.ends_with('/') ? dir : dir + "/";
  std::string path = base + PageName(root) + "." + options.Section;
  // The first page that fails to write stops the walk and its error is returned; pages already
  // written stay.
  TRY(detail::WritePage(path, GenMan(root, options)));
  for (const auto& child : root.Commands()) {
    if (!child->IsAvailable()) continue;
    TRY(GenManTree(*child, dir, options));
  }
  return Ok();
}

}  // namespace talvo::cli
