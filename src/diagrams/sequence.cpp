// Sequence diagrams: participants and actors in columns, messages down the page in order, notes,
// activations, autonumber, and the boxes of loop, alt, opt, par, critical, break and rect. The
// geometry is a sequence diagram's own: columns as wide as their labels need, one row an event.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "diagrams/svg.h"

namespace tolvu {

namespace diagrams {

namespace {

// Reads a sequence diagram line by line into participants and events, then places and draws them
// as one SVG string. SequenceParser keeps both as flat lists, in which events refer to
// participants by index, and reports the first line it cannot read. drawSequence then works in two
// steps: it widens the columns until labels and notes fit, and walks the events once with a
// running y that moves down the page. Open activations and blocks are kept on stacks during that
// walk, since their extent is known only when they end. The pieces go to separate strings, joined
// at the end in painting order.
constexpr std::size_t kMaxParticipants = 200;
constexpr std::size_t kMaxEvents = 10000;
constexpr double kMargin = 10, kColumnGap = 30, kActivationWidth = 10;

// A filled triangle, two open strokes or a cross at the message's end; none leaves a bare line.
enum class Head { none, arrow, open, cross };

// Its index in the parser's list is its column, counted from the left. Width and height stay 0
// until drawSequence measures the label.
struct Participant {
  std::vector<std::string> label;
  bool actor = false;
  double width = 0, height = 0;
};

// One record serves all kinds, and the kind decides which fields count. An activation has from ==
// to, blocks leave both at 0, and only messages use the head and the arrow flags.
struct Event {
  enum class Kind { message, note, blockStart, blockDivider, blockEnd, activate, deactivate };
  Kind kind = Kind::message;
  std::size_t from = 0, to = 0;  // participants; a note over one has from == to
  std::vector<std::string> label;
  bool dotted = false;
  Head head = Head::arrow;
  bool both = false;         // <<->>: arrows at both ends
  bool activates = false;    // "+": the target becomes active
  bool deactivates = false;  // "-": the source stops being active
  enum class Side { left, right, over } side = Side::over;
  std::string blockKind;  // loop, alt, ...
  std::string style;      // a rect block's colour
};

Event eventOf(Event::Kind kind) {
  Event event;
  event.kind = kind;
  return event;
}

struct Arrow {
  std::string_view text;
  bool dotted;
  Head head;
  bool both;
};
// Longest first, so that "-->>" is not read as "-->".
constexpr Arrow kArrows[] = {
    {"<<-->>", true, Head::arrow, true}, {"<<->>", false, Head::arrow, true}, {"-->>", true, Head::arrow, false},
    {"->>", false, Head::arrow, false},  {"--x", true, Head::cross, false},   {"-x", false, Head::cross, false},
    {"--)", true, Head::open, false},    {"-)", false, Head::open, false},    {"-->", true, Head::none, false},
    {"->", false, Head::none, false},
};

// Call line() for each source line after the header, then finish() once; the lists are complete
// only when neither gave a problem. Keywords are tried before arrows, so a line that opens with a
// keyword is never read as a message.
class SequenceParser {
 public:
  std::vector<Participant> participants;
  std::vector<Event> events;
  bool autonumber = false;
  std::string title;

  // One line; a problem, or nothing.
  std::optional<std::string> line(std::string_view text) {
    if (startsWithWord(text, "title")) {
      title = trimmed(text.substr(5));
      return std::nullopt;
    }
    if (text.starts_with("title:")) {
      title = trimmed(text.substr(6));
      return std::nullopt;
    }
    if (startsWithWord(text, "autonumber")) {
      autonumber = true;
      return std::nullopt;
    }
    // Only the word is dropped: the rest is read as an ordinary declaration, and the participant's
    // lifeline still starts at the top.
    if (startsWithWord(text, "create")) text = trimmed(text.substr(6));
    // Accepted without effect, so the lifeline runs on to the bottom.
    if (startsWithWord(text, "destroy")) return std::nullopt;
    if (startsWithWord(text, "participant") || startsWithWord(text, "actor")) {
      const bool actor = text.starts_with("actor");
      std::string_view rest = trimmed(text.substr(actor ? 5 : 11));
      std::string_view alias;
      // The spaces belong to the search, so an "as" inside a word does not split a name.
      // "participant A as Alice" gives the name A, which messages use, and the label Alice.
      if (const std::size_t as = rest.find(" as "); as != std::string_view::npos) {
        alias = trimmed(rest.substr(as + 4));
        rest = trimmed(rest.substr(0, as));
      }
      if (rest.empty()) return "a participant needs a name";
      // A name already seen in a message keeps its column; the declaration then changes only its
      // look and, with an alias, its label.
      const std::size_t p = participant(rest);
      participants[p].actor = actor;
      if (!alias.empty()) participants[p].label = labelLines(alias);
      return std::nullopt;
    }
    if (startsWithWord(text, "box")) {
      // Goes on the stack only so that its "end" finds a partner. No event is made, so nothing is
      // drawn for it.
      blocks_.push_back("box");
      return std::nullopt;
    }
    if (startsWithWord(text, "activate") || startsWithWord(text, "deactivate")) {
      // "deactivate" does not begin with "activate", so this test alone tells the two apart.
      const bool on = text.starts_with("activate");
      const std::string_view name = trimmed(text.substr(on ? 8 : 10));
      if (name.empty()) return "activate and deactivate need a participant";
      Event event = eventOf(on ? Event::Kind::activate : Event::Kind::deactivate);
      event.from = event.to = participant(name);
      events.push_back(std::move(event));
      return std::nullopt;
    }
    for (const std::string_view kind : {"loop", "alt", "opt", "par", "critical", "break", "rect"}) {
      if (!startsWithWord(text, kind)) continue;
      Event event = eventOf(Event::Kind::blockStart);
      event.blockKind = kind;
      const std::string_view rest = trimmed(text.substr(kind.size()));
      if (kind == "rect") {
        // The colour ends up inside a style attribute, so only what safeColour returns is used.
        // Otherwise the style stays empty and drawSequence takes its default fill.
        if (const auto colour = safeColour(rest)) event.style = "fill:" + *colour + ";";
      } else {
        event.label = labelLines(rest);
      }
      blocks_.emplace_back(kind);
      events.push_back(std::move(event));
      return std::nullopt;
    }
    for (const std::string_view divider : {"else", "and", "option"}) {
      if (!startsWithWord(text, divider)) continue;
      // The divider belongs to the innermost open block, whatever that block's kind. A "box" has
      // no event to divide, so it is refused like an empty stack.
      if (blocks_.empty() || blocks_.back() == "box") return "\"" + std::string(divider) + "\" outside a box";
      Event event = eventOf(Event::Kind::blockDivider);
      event.label = labelLines(trimmed(text.substr(divider.size())));
      events.push_back(std::move(event));
      return std::nullopt;
    }
    if (text == "end") {
      if (blocks_.empty()) return "\"end\" without a box to end";
      const bool box = blocks_.back() == "box";
      blocks_.pop_back();
      // Since a "box" made no start event, its end must make none either; otherwise drawSequence
      // would close the wrong block.
      if (!box) events.push_back(eventOf(Event::Kind::blockEnd));
      return std::nullopt;
    }
    // Only the first four characters are lowered, so "Note" works too while names and text keep
    // their case.
    if (startsWithWord(lowerAscii(text.substr(0, 4)), "note")) return note(trimmed(text.substr(4)));
    // These lines are accepted but add nothing to the drawing.
    if (startsWithWord(text, "links") || startsWithWord(text, "link") || startsWithWord(text, "properties") ||
        startsWithWord(text, "details"))
      return std::nullopt;
    return message(text);
  }

  // Refuses blocks left open, so each start event that reaches the drawing has its end.
  std::optional<std::string> finish() const {
    if (!blocks_.empty()) return "a box has no \"end\"";
    return std::nullopt;
  }

  // Meant to be asked after each line. One line adds at most two participants and one event, so
  // the lists can pass their limits by no more than that.
  bool tooLarge() const { return participants.size() > kMaxParticipants || events.size() > kMaxEvents; }

 private:
  // Gives the index for a name, adding a column at its first mention. Columns therefore stand in
  // order of first mention, and indexes stay valid because no participant is ever removed.
  std::size_t participant(std::string_view name) {
    // The size before the push is the index the new participant will get, so map and list must
    // grow together.
    const auto [found, added] = ids_.try_emplace(std::string(name), participants.size());
    if (added) participants.push_back({labelLines(name)});
    return found->second;
  }

  // Reads the side, the names up to the first colon, then the text. "over A,B: hi" gives side
  // over, from A, to B and the label "hi".
  std::optional<std::string> note(std::string_view rest) {
    Event event = eventOf(Event::Kind::note);
    if (startsWithWord(rest, "left")) {
      event.side = Event::Side::left;
      rest = trimmed(rest.substr(4));
    } else if (startsWithWord(rest, "right")) {
      event.side = Event::Side::right;
      rest = trimmed(rest.substr(5));
    } else if (startsWithWord(rest, "over")) {
      rest = trimmed(rest.substr(4));
    } else {
      return "a note is left of, right of or over its participants";
    }
    if (event.side != Event::Side::over) {
      if (!startsWithWord(rest, "of")) return "a note is left of, right of or over its participants";
      rest = trimmed(rest.substr(2));
    }
    // The first colon ends the names, so the note's text may contain more of them.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return "a note needs a colon before its text";
    const std::string_view names = rest.substr(0, colon);
    const std::size_t comma = names.find(',');
    // Without a comma the position is npos, which takes all the names; the second name then
    // repeats the first, and from == to.
    const std::string_view first = trimmed(names.substr(0, comma));
    const std::string_view second = comma == std::string_view::npos ? first : trimmed(names.substr(comma + 1));
    if (first.empty() || second.empty()) return "a note needs a participant";
    event.from = participant(first);
    event.to = participant(second);
    event.label = labelLines(rest.substr(colon + 1));
    events.push_back(std::move(event));
    return std::nullopt;
  }

  std::optional<std::string> message(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Arrows are looked for only before the first colon, so one inside the label's text does not
    // count. With no colon the whole line is searched.
    const std::string_view head = text.substr(0, colon);
    for (const Arrow& arrow : kArrows) {
      // The table's order decides, not the place in the line: "A-->>B" meets "-->>" before "->>"
      // is tried, which would leave "A-" as the sender.
      const std::size_t at = head.find(arrow.text);
      if (at == std::string_view::npos) continue;
      const std::string_view from = trimmed(head.substr(0, at));
      std::string_view to = trimmed(head.substr(at + arrow.text.size()));
      Event event = eventOf(Event::Kind::message);
      if (to.starts_with('+')) {
        event.activates = true;
        to = trimmed(to.substr(1));
      } else if (to.starts_with('-')) {
        event.deactivates = true;
        to = trimmed(to.substr(1));
      }
      if (from.empty() || to.empty()) return "a message needs a sender and a receiver";
      event.from = participant(from);
      event.to = participant(to);
      event.dotted = arrow.dotted;
      event.head = arrow.head;
      event.both = arrow.both;
      if (colon != std::string_view::npos) event.label = labelLines(text.substr(colon + 1));
      events.push_back(std::move(event));
      return std::nullopt;
    }
    return "cannot read \"" + std::string(text.substr(0, 60)) + "\"";
  }

  std::unordered_map<std::string, std::size_t> ids_;
  std::vector<std::string> blocks_;
};

// No lines, or a single empty one, count as no height, so a message without text takes no room for
// it.
double labelHeight(const std::vector<std::string>& label) {
  return label.empty() || (label.size() == 1 && label.front().empty())
             ? 0
             : kLineHeight * static_cast<double>(label.size());
}

void appendLine(std::string& out, std::string_view className, Point a, Point b, std::string_view style = {}) {
  out += "<path class=\"";
  out += className;
  out += '"';
  if (!style.empty()) out += " style=\"" + std::string(style) + '"';
  out += " d=\"M" + number(a.x) + ',' + number(a.y) + " L" + number(b.x) + ',' + number(b.y) + "\"/>";
}

// Class and style are written as they come, without escaping. Callers pass fixed text or a fill
// built from safeColour's result, and must go on doing so.
void appendRect(std::string& out, std::string_view className, double x, double y, double w, double h,
                std::string_view style = {}, double rx = 0) {
  out += "<rect class=\"";
  out += className;
  out += '"';
  if (!style.empty()) out += " style=\"" + std::string(style) + '"';
  out += " x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" + number(h) + '"';
  if (rx > 0) out += " rx=\"" + number(rx) + '"';
  out += "/>";
}

// A message's head at `tip`, pointing in direction `sign` (+1 right, -1 left).
void appendHead(std::string& out, Head head, Point tip, double sign) {
  // The base lies 10 behind the tip: a tip at 100 pointing right has it at 90, pointing left at
  // 110.
  const double back = tip.x - sign * 10;
  switch (head) {
    case Head::arrow:
      out += "<polygon class=\"message-head\" points=\"" + number(tip.x) + ',' + number(tip.y) + ' ' + number(back) +
             ',' + number(tip.y - 4.5) + ' ' + number(back) + ',' + number(tip.y + 4.5) + "\"/>";
      break;
    case Head::open:
      out += "<path class=\"message-open\" d=\"M" + number(back) + ',' + number(tip.y - 5) + " L" + number(tip.x) +
             ',' + number(tip.y) + " L" + number(back) + ',' + number(tip.y + 5) + "\"/>";
      break;
    case Head::cross:
      out += "<path class=\"message-cross\" d=\"M" + number(tip.x - 9 * sign) + ',' + number(tip.y - 4.5) + " L" +
             number(tip.x) + ',' + number(tip.y + 4.5) + " M" + number(tip.x - 9 * sign) + ',' + number(tip.y + 4.5) +
             " L" + number(tip.x) + ',' + number(tip.y - 4.5) + "\"/>";
      break;
    case Head::none: break;
  }
}

// Centred on cx with its upper edge at top. The offsets must match the height drawSequence works
// out: an actor's figure ends at top + 41 and the name starts at top + 44.
void appendParticipant(std::string& out, const Participant& p, double cx, double top) {
  if (p.actor) {
    // A figure above the name.
    const double head = top + 8;
    out += "<g class=\"actor-figure\"><circle class=\"actor\" cx=\"" + number(cx) + "\" cy=\"" + number(head) +
           "\" r=\"7\"/>";
    out += "<path class=\"node-line\" d=\"M" + number(cx) + ',' + number(head + 7) + " v14 M" + number(cx - 10) + ',' +
           number(head + 12) + " h20 M" + number(cx) + ',' + number(head + 21) + " l-9,12 M" + number(cx) + ',' +
           number(head + 21) + " l9,12\"/></g>";
    appendLabel(out, p.label, {cx, top + 44 + labelHeight(p.label) / 2}, "label");
    return;
  }
  appendRect(out, "actor", cx - p.width / 2, top, p.width, p.height, {}, 3);
  appendLabel(out, p.label, {cx, top + p.height / 2}, "label");
}

}  // namespace

Drawing drawSequence(const std::vector<SourceLine>& lines, std::string_view givenTitle) {
  SequenceParser parser;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (const auto problem = parser.line(lines[k].text))
      return {{}, "line " + std::to_string(lines[k].number) + ": " + *problem};
    if (parser.tooLarge())
      return {{},
              "more than " + std::to_string(kMaxParticipants) + " participants or " + std::to_string(kMaxEvents) +
                  " messages"};
  }
  if (const auto problem = parser.finish()) return {{}, *problem};
  auto& people = parser.participants;
  const auto& events = parser.events;
  // The code below reads people[0] and people[n - 1], so at least one participant is needed.
  if (people.empty()) return {{}, "the sequence diagram has no participants"};
  const std::size_t n = people.size();

  // Columns: each as wide as its box, apart by what the messages and notes between them need.
  double headerHeight = 0;
  for (Participant& p : people) {
    const Size text = textSize(p.label);
    p.width = std::max(text.width + 24, 90.0);
    p.height = p.actor ? 44 + text.height + 4 : std::max(text.height + 16, 38.0);
    // The tallest participant sets the height of the whole row, at the top and again at the
    // bottom.
    headerHeight = std::max(headerHeight, p.height);
  }
  std::vector<double> gap(n, 0);  // gap[i]: from column i to column i + 1; the last, room on the right
  // Gaps run from centre to centre: two boxes of 90 stand 90 + 30 = 120 apart.
  for (std::size_t i = 0; i + 1 < n; ++i) gap[i] = (people[i].width + people[i + 1].width) / 2 + kColumnGap;
  // Room at either side for the boxes of loops and the like around the outer columns.
  gap[n - 1] = people[n - 1].width / 2 + 16;
  double leftRoom = people[0].width / 2 + 16;
  // The least distance wanted between two column centres. With to == n it asks for room to the
  // right of the last column, which gap[n - 1] holds.
  struct Need {
    std::size_t from, to;
    double width;
  };
  std::vector<Need> needs;
  for (const Event& event : events) {
    const double width = textSize(event.label).width;
    if (event.kind == Event::Kind::message) {
      // A message to oneself loops out to the right, so its room comes from the gap after its own
      // column.
      if (event.from == event.to) needs.push_back({event.from, event.from + 1, width + 50});
      else needs.push_back({std::min(event.from, event.to), std::max(event.from, event.to), width + 30});
    } else if (event.kind == Event::Kind::note) {
      const double noteWidth = std::max(width + 20, 80.0);
      if (event.side == Event::Side::left) {
        // No gap lies before the first column, so its left notes widen the margin instead.
        if (event.from == 0) leftRoom = std::max(leftRoom, noteWidth + 10);
        else needs.push_back({event.from - 1, event.from, noteWidth + 10 + people[event.from - 1].width / 2});
      } else if (event.side == Event::Side::right) {
        needs.push_back(
            {event.from, event.from + 1, noteWidth + 10 + (event.from + 1 < n ? people[event.from + 1].width / 2 : 0)});
      } else if (event.from != event.to) {
        needs.push_back({std::min(event.from, event.to), std::max(event.from, event.to), noteWidth - 20});
      }
    }
  }
  // Short spans go first, so a long one counts the widening they already caused and adds only what
  // is still missing. Equal spans keep the order of the events.
  std::stable_sort(needs.begin(), needs.end(),
                   [](const Need& a, const Need& b) { return a.to - a.from < b.to - b.from; });
  for (const Need& need : needs) {
    const std::size_t last = std::min(need.to, n);
    double span = 0;
    for (std::size_t i = need.from; i < last; ++i) span += gap[i];
    if (span >= need.width) continue;
    // The shortage is shared equally: two gaps of 120 that must hold 300 lack 60 and become 150
    // each.
    const double each = (need.width - span) / static_cast<double>(last - need.from);
    for (std::size_t i = need.from; i < last; ++i) gap[i] += each;
  }
  std::vector<double> x(n);
  x[0] = kMargin + leftRoom;
  for (std::size_t i = 1; i < n; ++i) x[i] = x[i - 1] + gap[i - 1];
  const double right = x[n - 1] + gap[n - 1] + kMargin;

  // Rows: one event after another.
  const double top = kMargin;
  double y = top + headerHeight + 24;
  // Kept apart because painting order differs from the order of events.
  std::string frames, notes, messages, bars;
  std::vector<std::vector<double>> active(n);  // start of each open activation, innermost last
  struct Bar {
    std::size_t who;
    double from, to;
    std::size_t depth;
  };
  std::vector<Bar> finished;
  // Distance from the lifeline to the edge of its bars: 0 with none open, 5 with one, and 3 more
  // for each nested one, so 8 with two.
  const auto activationOffset = [&](std::size_t who) {
    return active[who].empty() ? 0.0 : kActivationWidth / 2 + 3 * static_cast<double>(active[who].size() - 1);
  };
  // Closes the innermost bar. Ending an activation that was never started does nothing.
  const auto endActivation = [&](std::size_t who, double at) {
    if (active[who].empty()) return;
    finished.push_back({who, active[who].back(), at, active[who].size() - 1});
    active[who].pop_back();
  };
  struct OpenBlock {
    std::size_t event;
    double top;
    // They start at n and 0, so lowest stays above highest until something inside touches a
    // participant.
    std::size_t lowest, highest;  // participants reached inside
    std::vector<std::pair<double, std::size_t>> dividers;
  };
  std::vector<OpenBlock> open;
  // Updates all open blocks, not just the innermost, so that an outer frame also covers what its
  // inner ones reach.
  const auto reach = [&](std::size_t a, std::size_t b) {
    for (OpenBlock& block : open) {
      block.lowest = std::min({block.lowest, a, b});
      block.highest = std::max({block.highest, a, b});
    }
  };
  std::size_t counter = 0;
  double widest = right;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Event& event = events[e];
    switch (event.kind) {
      case Event::Kind::message: {
        reach(event.from, event.to);
        const double textHeight = labelHeight(event.label);
        // Moves down past the label first: y is then the arrow's own line, with the text above it.
        y += textHeight + 6;
        const bool self = event.from == event.to;
        double from = x[event.from], to = x[event.to];
        const double sign = to >= from ? 1 : -1;
        std::string className = event.dotted ? "message message-dotted" : "message";
        if (self) {
          // The loop starts at the edge of any open bar, runs 30 to the right, drops 18 and comes
          // back, its head pointing left.
          const double out = from + activationOffset(event.from);
          const double width = std::max(textWidth(event.label.empty() ? "" : event.label.front()), 0.0);
          appendLabel(messages, event.label, {out + 24 + width / 2 + 4, y - textHeight / 2 - 2}, "message-label");
          messages += "<path class=\"" + className + "\" d=\"M" + number(out) + ',' + number(y) + " H" +
                      number(out + 30) + " V" + number(y + 18) + " H" + number(out + 10) + "\"/>";
          appendHead(messages, event.head, {out + 1, y + 18}, -1);
          if (event.both) appendHead(messages, event.head, {out, y}, -1);
          widest = std::max(widest, out + 34 + width + 10);
          if (parser.autonumber) {
            ++counter;
            messages +=
                "<circle class=\"sequence-number\" cx=\"" + number(out) + "\" cy=\"" + number(y) + "\" r=\"8\"/>";
            appendLabel(messages, {std::to_string(counter)}, {out, y}, "sequence-number-text");
          }
          y += 18;
        } else {
          // Both ends are drawn in from the lifelines to the bars open at this moment.
          from += sign * activationOffset(event.from);
          to -= sign * activationOffset(event.to);
          // The bar this message starts is not on the stack yet, so half its width is taken off
          // here.
          if (event.activates) to -= sign * kActivationWidth / 2;
          appendLabel(messages, event.label, {(from + to) / 2, y - textHeight / 2 - 2}, "message-label");
          // A triangle or open head needs the line to stop 8 short, or its stroke would show at
          // the tip. A cross or bare end lets it run through.
          const double headLength = event.head == Head::none || event.head == Head::cross ? 0 : 8;
          appendLine(messages, className, {from + (event.both ? sign * 8 : 0), y}, {to - sign * headLength, y});
          appendHead(messages, event.head, {to, y}, sign);
          if (event.both) appendHead(messages, event.head, {from, y}, -sign);
          if (parser.autonumber) {
            ++counter;
            messages +=
                "<circle class=\"sequence-number\" cx=\"" + number(from) + "\" cy=\"" + number(y) + "\" r=\"8\"/>";
            appendLabel(messages, {std::to_string(counter)}, {from, y}, "sequence-number-text");
          }
        }
        // Comes after the arrow is drawn, since the offsets above must not count the new bar
        // twice. A message may open one on its target or close one on its source.
        if (event.activates) active[event.to].push_back(y);
        if (event.deactivates) endActivation(event.from, y);
        y += 16;
        break;
      }
      case Event::Kind::note: {
        reach(event.from, event.to);
        const Size text = textSize(event.label);
        // The same width formula as in the column step; change both together, or notes will no
        // longer fit the room made for them.
        const double width = std::max(text.width + 20, 80.0), height = text.height + 12;
        double left;
        if (event.side == Event::Side::left) {
          left = x[event.from] - 10 - width;
        } else if (event.side == Event::Side::right) {
          left = x[event.from] + 10;
        } else {
          const double a = x[std::min(event.from, event.to)], b = x[std::max(event.from, event.to)];
          // A note over several columns passes the outer centres by at least 20 a side: centres at
          // 100 and 220 give a box 160 wide.
          const double span = std::max(width, b - a + 40);
          left = (a + b) / 2 - span / 2;
          appendRect(notes, "note", left, y + 4, span, height);
          appendLabel(notes, event.label, {(a + b) / 2, y + 4 + height / 2}, "note-label");
          widest = std::max(widest, left + span + kMargin);
          y += height + 14;
          break;
        }
        appendRect(notes, "note", left, y + 4, width, height);
        appendLabel(notes, event.label, {left + width / 2, y + 4 + height / 2}, "note-label");
        widest = std::max(widest, left + width + kMargin);
        y += height + 14;
        break;
      }
      case Event::Kind::blockStart:
        // Only the place is kept. The frame waits for the block's end, when its height and the
        // columns it covers are known.
        open.push_back({e, y + 4, n, 0, {}});
        y += 4 + 22 + labelHeight(event.label) / 2 + 8;
        break;
      case Event::Kind::blockDivider:
        // Stored with its event's index, because the line's width is not known before the block
        // ends.
        if (!open.empty()) open.back().dividers.push_back({y + 4, e});
        y += 4 + labelHeight(event.label) + 12;
        break;
      case Event::Kind::blockEnd: {
        if (open.empty()) break;
        const OpenBlock block = open.back();
        open.pop_back();
        // Taken after the pop, so it counts the blocks around this one, and an outermost block has
        // depth 0.
        const std::size_t depth = open.size();
        y += 8;
        const Event& start = events[block.event];
        // A block that reached no participant spans all the columns.
        const std::size_t lowest = block.lowest <= block.highest ? block.lowest : 0;
        const std::size_t highest = block.lowest <= block.highest ? block.highest : n - 1;
        // Nested boxes sit inside the ones around them.
        const double inset = 14 - 4 * static_cast<double>(std::min<std::size_t>(depth, 3));
        const double left = x[lowest] - people[lowest].width / 2 - inset + 2;
        const double width = x[highest] + people[highest].width / 2 + inset - 2 - left;
        std::string frame;
        if (start.blockKind == "rect") {
          appendRect(frame, "block-rect", left, block.top, width, y - block.top,
                     start.style.empty() ? "fill:var(--code-bg)" : start.style);
        } else {
          appendRect(frame, "block", left, block.top, width, y - block.top);
          const double tagWidth = textWidth(start.blockKind) + 16;
          appendRect(frame, "block-tag", left, block.top, tagWidth, 20);
          appendLabel(frame, {start.blockKind}, {left + tagWidth / 2, block.top + 10}, "block-label");
          // An empty label is skipped, as it would show as a bare "[]".
          if (!start.label.empty() && !start.label.front().empty()) {
            std::vector<std::string> bracketed = start.label;
            // The brackets go on the first and the last line, so a label of several lines is
            // enclosed as a whole.
            bracketed.front() = "[" + bracketed.front();
            bracketed.back() += "]";
            appendLabel(frame, bracketed,
                        {left + width / 2, block.top + 10 + labelHeight(start.label) / 2 - kLineHeight / 2},
                        "block-label");
          }
          for (const auto& [dividerY, index] : block.dividers) {
            frame += "<path class=\"block-divider\" d=\"M" + number(left) + ',' + number(dividerY) + " H" +
                     number(left + width) + "\"/>";
            const auto& label = events[index].label;
            if (!label.empty() && !label.front().empty()) {
              std::vector<std::string> bracketed = label;
              bracketed.front() = "[" + bracketed.front();
              bracketed.back() += "]";
              appendLabel(frame, bracketed, {left + width / 2, dividerY + 4 + labelHeight(label) / 2}, "block-label");
            }
          }
        }
        // Outer boxes are drawn first, under the inner ones: a box is put before those it holds.
        frames.insert(0, frame);
        y += 8;
        break;
      }
      case Event::Kind::activate:
        // An activation counts as use of its column, so the surrounding frames stretch to include
        // it.
        reach(event.from, event.from);
        active[event.from].push_back(y);
        break;
      case Event::Kind::deactivate: endActivation(event.from, y); break;
    }
  }
  y += 10;
  // Activations never ended run to the bottom of the events.
  for (std::size_t who = 0; who < n; ++who)
    while (!active[who].empty()) endActivation(who, y);
  for (const Bar& bar : finished)
    appendRect(bars, "activation", x[bar.who] - kActivationWidth / 2 + 3 * static_cast<double>(bar.depth), bar.from - 4,
               kActivationWidth, std::max(bar.to - bar.from + 8, 8.0));

  const double bottom = y + 10;
  // Below the lifelines comes a second row of participants, hence one more header height. A loop
  // or note past the last column can widen the page.
  const Size size{std::max(widest, right), bottom + headerHeight + kMargin};
  // A title in the diagram wins over the given one. Without either, up to six participants are
  // listed, and more than six end in an ellipsis.
  std::string title(parser.title.empty() ? givenTitle : std::string_view(parser.title));
  if (title.empty()) {
    title = "Sequence diagram";
    for (std::size_t i = 0; i < n && i < 6; ++i) {
      title += i ? ", " : ": ";
      for (std::size_t k = 0; k < people[i].label.size(); ++k) title += (k ? " " : "") + people[i].label[k];
    }
    if (n > 6) title += ", …";
  }
  std::string out;
  appendSvgStart(out, "sequence", size, title);
  // SVG paints later elements over earlier ones: frames lie at the bottom, then lifelines, bars,
  // messages and notes, with the participants last.
  out += frames;
  // Each lifeline starts at its own participant's lower edge, since heights differ within the row.
  for (std::size_t i = 0; i < n; ++i) appendLine(out, "lifeline", {x[i], top + people[i].height}, {x[i], bottom});
  out += bars;
  out += messages;
  out += notes;
  // The participants are drawn twice, above and below, so a long diagram can be read from either
  // end.
  for (std::size_t i = 0; i < n; ++i) {
    appendParticipant(out, people[i], x[i], top);
    appendParticipant(out, people[i], x[i], bottom);
  }
  out += "</svg>";
  return {out, {}};
}

}  // namespace diagrams

}  // namespace tolvu
