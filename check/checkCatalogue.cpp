// The checker's part for NAMESFILE (rule 11 of check.h): the catalogue read
// past any damage and held to TEXTFILE, then each record and each damage
// reported.
#include "checker.h"

#include <algorithm>

#include "catalogue/catalogue.h"

namespace checkerDetail {

// Inserted files are the documents: a TAG byte that a catalogued file held
// (only the interactive program takes such files) starts none. A record
// marks them only where it fits TEXTFILE (fitCatalogue). The catalogue is
// read as the rebuild reads it, past any damage, so that every record
// that can be read is held to TEXTFILE and every damage is reported.
void Checker::readNames() {
  inner_.assign(tags_.size(), 0);
  recorded_.assign(tags_.size(), kNoRecord);
  recordWords_.assign(tags_.size(), -1);
  const TextDocuments text{text_->size(), &tags_, text_.get()};
  if (!salvageCatalogue(dir_, text, &names_, nullptr, &namesError_) || !names_.present) return;
  fit_ = fitCatalogue(names_, text);
  if (fit_.stale) {
    stale_ = fit_.staleWhy;
    return;
  }
  namesKnown_ = true;
  auto tagIndex = [&](TEXTPTR off) -> ptrdiff_t {
    auto t = std::lower_bound(tags_.begin(), tags_.end(), off);
    return t != tags_.end() && *t == off ? t - tags_.begin() : -1;
  };
  for (size_t i = 0; i < names_.unfinished.size(); i++)
    if (fit_.unfinished[i].fit == Fit::Fits)
      recorded_[static_cast<size_t>(tagIndex(names_.unfinished[i].offset))] = kUnfinished;
  for (size_t i = 0; i < names_.records.size(); i++) {
    const CatalogueRecord& r = names_.records[i];
    if (fit_.records[i].fit != Fit::Fits) continue;
    const size_t t = static_cast<size_t>(tagIndex(r.offset));
    recorded_[t] = kCommitted;
    recordWords_[t] = r.words;
    const TEXTPTR end = r.offset + 1 + r.bytes;
    for (size_t k = t + 1; k < tags_.size() && tags_[k] < end; k++) inner_[k] = 1;
  }
}

// NAMESFILE: sound as a file and of this TEXTFILE, each record at a
// document of the length and content it gives; insertions that did not
// commit are reported, documents inserted without a record counted. Every
// damage is reported on its own line, with where it lies.
void Checker::checkCatalogue() {
  if (!namesError_.empty()) {  // cannot be read at all: not damage, nothing to set aside
    problem(namesError_);
    return;
  }
  const Catalogue& c = names_;
  if (!c.present) return;
  report_.summary.catalogued = true;
  if (c.format == 1)
    report_.notes.push_back("NAMESFILE is of the older format, without checksums (\"NAMESFL1\"); "
                            "wordindex-rebuild rewrites it in the current one");
  if (!c.headerDamage.empty()) problem(c.headerDamage + "; recover as the README says");
  for (const CatalogueDamage& d : c.damage)
    problem(fmt("NAMESFILE bytes %lld to %lld: %s; no record there can be read (damaged); recover as the README "
              "says",
              static_cast<ll>(d.at), static_cast<ll>(d.end), d.why.c_str()));
  if (!stale_.empty()) {
    problem("NAMESFILE does not match TEXTFILE: " + stale_ +
          "; it is of another TEXTFILE (one removed or replaced) or damaged: the next insertion or "
          "wordindex-rebuild sets it aside");
    report_.summary.unnamed = static_cast<int64_t>(tags_.size());
    return;
  }
  if (!fit_.startOff.empty()) problem("NAMESFILE: " + fit_.startOff + "; recover as the README says");
  const TextDocuments text{text_->size(), &tags_, text_.get()};
  size_t t = static_cast<size_t>(std::lower_bound(tags_.begin(), tags_.end(), c.start) - tags_.begin());
  report_.summary.unnamed = static_cast<int64_t>(t);
  for (size_t i = t; i < tags_.size(); i++)
    if (!inner_[i] && recorded_[i] == kNoRecord) report_.summary.unrecorded++;
  // The committed and the uncommitted records, merged in offset order.
  size_t ci = 0, ui = 0;
  while (ci < c.records.size() || ui < c.unfinished.size()) {
    const bool committed =
        ui == c.unfinished.size() || (ci < c.records.size() && c.records[ci].offset < c.unfinished[ui].offset);
    const CatalogueRecord& r = committed ? c.records[ci] : c.unfinished[ui];
    const RecordFit& f = committed ? fit_.records[ci++] : fit_.unfinished[ui++];
    const std::string at = "NAMESFILE: the record of \"" + shownPath(r.path) + "\" (document " +
                           std::to_string(r.offset) + ")";
    if (!f.replaces.empty()) problem(at + ": " + f.replaces);
    if (f.fit == Fit::Unwritten) continue;  // its document never reached TEXTFILE: it names nothing
    if (f.fit != Fit::Fits) {
      problem("NAMESFILE: " + fitProblem(r, f, text) +
            (f.fit == Fit::PastEnd || f.fit == Fit::LostTag ? "; recover as the README says" : ""));
      continue;
    }
    if (committed) {
      report_.summary.named++;
    } else if (r.state == RecordState::Withdrawn) {
      auto next = std::upper_bound(tags_.begin(), tags_.end(), r.offset);
      problem(fmt("TEXTFILE bytes %lld to %lld: the copy of \"%s\" was undone, but TEXTFILE could not be cut "
                  "back: they are no document; recover as the README says",
                  static_cast<ll>(r.offset), static_cast<ll>(next != tags_.end() ? *next : text_->size()),
                  shownPath(r.path).c_str()));
    } else if (r.state == RecordState::Torn) {
      problem(at + ": its commit does not check out (a write torn by a power loss, or damage); recover as the "
                   "README says");
    } else {
      problem(fmt("NAMESFILE: the insertion of \"%s\" (document %lld) did not finish; recover as the README says",
                  shownPath(r.path).c_str(), static_cast<ll>(r.offset)));
    }
  }
  for (size_t i = 0; i < c.removals.size(); i++) {
    const std::string why = removalProblem(c.removals[i], fit_.removals[i], text);
    if (why.empty())
      report_.summary.removed++;
    else
      problem("NAMESFILE: " + why + (fit_.removals[i].fit == Fit::PastEnd ? "; recover as the README says" : ""));
  }
  if (c.cut)
    problem(fmt("NAMESFILE byte %lld: a record is cut short (an insertion stopped while it was written); recover "
                "as the README says",
                static_cast<ll>(c.wholeBytes)));
}

}  // namespace checkerDetail
