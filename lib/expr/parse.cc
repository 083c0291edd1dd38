// Parse: find every opening, match the closings (spans may nest), build the expressions
// from the innermost out, and fill the text between top-level spans with constant parts.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/errors/errors.h"
#include "lib/expr/expr.h"
#include "lib/expr/visitors.h"
#include "lib/format/sprintf.h"
#include "lib/script/text_form.h"

namespace expr {

namespace parse_detail {

// The lock guards the vector: Register takes it exclusively, Parse shares it for the whole parse.
struct Registry {
  std::shared_mutex lock;
  std::vector<std::shared_ptr<const Visitor>> visitors;
};

// The function-local static is set up once, even when several threads arrive together, and the
// built-in visitors are in place before anything is added through Register. The object is never
// deleted, so it can still be used while other statics are being destroyed at exit.
Registry& Visitors() {
  static Registry* registry = [] {
    auto* r = new Registry;
    r->visitors.reserve(8);
    r->visitors.push_back(NewSystemTimeVisitor());
    r->visitors.push_back(NewSystemVariableVisitor());
    r->visitors.push_back(NewPrevNodeVariableVisitor());
    r->visitors.push_back(NewScriptVisitor());
    return r;
  }();
  return *registry;
}

// One span, with byte offsets into the whole template: start is at the opening delimiter, next is
// behind it, and end is behind the closing one, or -1 until Match has set it. The visitor pointer
// does not own its target, so an Element must not outlive the visitors vector it was made from.
struct Element {
  int64_t start = 0;
  int64_t next = 0;
  int64_t end = -1;
  const Visitor* visitor = nullptr;
};

class ConstExpr : public Expr {
 public:
  ConstExpr(std::string text, int64_t start) : content_(std::move(text)), start_(start) {}
  json::value Call(const ctx::Context&) const override { return json::string(content_); }
  const std::string& Content() const override { return content_; }
  int64_t Start() const override { return start_; }
  int64_t End() const override { return start_ + static_cast<int64_t>(content_.size()); }
  bool IsConst() const override { return true; }

 private:
  std::string content_;
  int64_t start_;
};

// The root of a parsed template. Its parts lie side by side in text order, and nested spans are
// held by their enclosing part, not here.
class ExecutableExpr : public Expr {
 public:
  ExecutableExpr(std::string content, std::vector<ExprPtr> parts)
      : content_(std::move(content)), expressions_(std::move(parts)) {}

  json::value Call(const ctx::Context& c) const override {
    if (expressions_.empty()) return json::string();
    // A single part hands its value through with its type, so a template that is nothing but one
    // span can yield a number or an object. As soon as there is text or a second span next to it,
    // the result is a string.
    if (expressions_.size() == 1) return expressions_.front()->Call(c);
    std::string out;
    for (const ExprPtr& e : expressions_) script::AppendTextForm(out, e->Call(c));
    return json::string(out);
  }
  std::vector<ExprPtr> Children() const override { return expressions_; }
  const std::string& Content() const override { return content_; }
  int64_t Start() const override { return 0; }
  int64_t End() const override { return static_cast<int64_t>(content_.size()); }

 private:
  std::string content_;
  std::vector<ExprPtr> expressions_;
};

// Every opening in text order; at one offset the longer delimiter wins.
std::vector<Element> Openings(std::string_view text, const std::vector<std::shared_ptr<const Visitor>>& visitors) {
  std::vector<Element> found;
  int64_t offset = 0;
  while (offset <= static_cast<int64_t>(text.size())) {
    std::string_view rest = text.substr(offset);
    Opening best;
    const Visitor* pick = nullptr;
    for (const auto& v : visitors) {
      // The visitor sees only the rest of the text, so its offsets count from there and are
      // shifted by offset when the Element is stored.
      Opening o = v->FindStart(rest);
      if (!o.exist) continue;
      if (pick == nullptr || o.start < best.start || (o.start == best.start && o.next > best.next)) {
        best = o;
        pick = v.get();
      } else if (o.start == best.start && o.next == best.next) {
        throw errors::Plain(format::Sprintf("conflict: more than one expr have same prefix at position %d '%s'",
                                            o.start, rest.substr(o.start, o.next - o.start)));
      }
    }
    if (pick == nullptr) break;
    found.push_back(Element{offset + best.start, offset + best.next, -1, pick});
    // The search goes on right behind the opening delimiter, not behind the span, because further
    // openings may lie inside it.
    offset += best.next;
  }
  return found;
}

// Matches each opening with its closing; a span that opens before the closing found for
// the one before it is nested, and the outer one searches again behind it.
std::vector<Element> Match(std::string_view text, std::vector<Element> pending) {
  std::vector<Element> matched;
  std::vector<int64_t> search_from;
  // The two vectors run in parallel: search_from[i] is where the search for the closing of
  // pending[i] continues, so entries are erased from both together.
  for (const Element& e : pending) search_from.push_back(e.next);
  size_t cur = 0;
  // In "{#a{{b}}c#}" the outer span first finds its end at 11, but the next opening at 3 lies
  // before that, so cur moves inward. The inner span ends at 8 and is removed, and the outer one
  // searches again from 8. Spans thus leave pending with the inner ones first.
  while (!pending.empty()) {
    int64_t from = search_from[cur];
    int64_t end = from + pending[cur].visitor->FindEnd(text.substr(from));
    if (cur + 1 < pending.size() && pending[cur + 1].start < end) {
      ++cur;
      continue;
    }
    pending[cur].end = end;
    matched.push_back(pending[cur]);
    pending.erase(pending.begin() + cur);
    search_from.erase(search_from.begin() + cur);
    if (cur > 0) {
      --cur;
      // Searching from behind the inner span keeps a closing delimiter written inside it from
      // ending the outer one.
      search_from[cur] = end;
    }
  }
  return matched;
}

// The spans in top must be in text order and must not overlap. For "a{{b}}c" the parts are the
// constant "a" at 0, the span from 1 to 6 and the constant "c" at 6; adjacent spans get no empty
// constant between them.
std::vector<ExprPtr> WithConsts(std::string_view text, const std::vector<ExprPtr>& top) {
  std::vector<ExprPtr> parts;
  int64_t offset = 0;
  for (const ExprPtr& e : top) {
    if (e->Start() > offset) parts.push_back(NewConstExpr(std::string(text.substr(offset, e->Start() - offset)), offset));
    parts.push_back(e);
    offset = e->End();
  }
  if (offset < static_cast<int64_t>(text.size())) {
    parts.push_back(NewConstExpr(std::string(text.substr(offset)), offset));
  }
  return parts;
}

}  // namespace parse_detail

ExprPtr NewConstExpr(std::string text, int64_t start) {
  return std::make_shared<parse_detail::ConstExpr>(std::move(text), start);
}

// This waits until running parses have released the shared lock, so a visitor must not call it
// while Parse is using that visitor.
void Register(std::shared_ptr<const Visitor> visitor) {
  auto& r = parse_detail::Visitors();
  std::unique_lock hold(r.lock);
  r.visitors.push_back(std::move(visitor));
}

ExprPtr Parse(std::string_view templ) {
  auto& registry = parse_detail::Visitors();
  std::shared_lock hold(registry.lock);
  return ParseWith(templ, registry.visitors);
}

// No lock is taken here, so the caller must keep the vector unchanged until this returns.
ExprPtr ParseWith(std::string_view templ, const std::vector<std::shared_ptr<const Visitor>>& visitors) {
  using namespace parse_detail;
  std::vector<Element> elements = Match(templ, Openings(templ, visitors));
  // Match delivers inner spans first. Sorted by start, a span comes behind every span that
  // encloses it, which the loops below rely on.
  std::sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) { return a.start < b.start; });
  std::vector<Node> nodes;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 && elements[i].start == elements[i - 1].start) {
      throw errors::Plain(format::Sprintf("find more than one expression at same position %d", elements[i].start));
    }
    const Element& e = elements[i];
    // Each node carries a copy of the whole template, since a visitor may need the text around its
    // span. nodes[i] belongs to elements[i].
    nodes.push_back(Node{e.start, e.end, std::string(templ.substr(e.start, e.end - e.start)), std::string(templ), {}});
  }
  // Innermost first: a span is visited after every span inside it.
  std::vector<ExprPtr> top;
  for (size_t i = elements.size(); i-- > 0;) {
    ExprPtr built;
    try {
      built = elements[i].visitor->Visit(nodes[i]);
    } catch (const std::exception& e) {
      throw errors::Plain(format::Sprintf("parse expr '%s' failed, %+v", nodes[i].content, e));
    }
    bool enclosed = false;
    // Going back from i, the first span that covers this one is the nearest enclosing one, so only
    // that one gets it as a child. Because the outer loop runs backwards, children arrive with the
    // last in the text first.
    for (size_t j = i; j-- > 0;) {
      if (elements[j].start <= elements[i].start && elements[j].end >= elements[i].end) {
        nodes[j].children.push_back(built);
        enclosed = true;
        break;
      }
    }
    // The backward loop meets the last span first, so inserting at the front restores the text
    // order that WithConsts needs.
    if (!enclosed) top.insert(top.begin(), built);
  }
  return std::make_shared<ExecutableExpr>(std::string(templ), WithConsts(templ, top));
}

}  // namespace expr
