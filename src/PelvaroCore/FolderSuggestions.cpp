/*
 * Turns the folders of one source into album suggestions. Photos::add records each photo with the
 * index of its folder; suggestions then lists every entry under its folder and all folders above
 * it, drops folders by size, by a sole child with the same photos or for want of a title, and
 * merges equally titled siblings. Each remaining candidate goes through suggestion, which orders
 * its photos and checks their time span, before equal photo sets are reduced to one and repeated
 * titles told apart. Photos are passed between these steps as positions in Photos::entries(), so
 * the entries must not change during a run.
 */
#include "PelvaroCore/FolderSuggestions.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "PelvaroCore/CalendarMonths.h"
#include "PelvaroCore/FolderTitle.h"
#include "Platform/TextCompare.h"

namespace pelvaro::FolderSuggestions {

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". The views point into `path`, which has
// to outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0; begin <= path.size();) {
    const auto slash = std::min(path.find('/', begin), path.size());
    if (slash > begin) parts.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return parts;
}

// "/a/b" gives "/a" and "/a" gives the empty string, under which the top-level folders are
// grouped.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Plain text order of Unicode scalars after canonical composition; UTF-8 bytes
// sort like the scalars they encode.
std::string comparable(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const auto normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string result;
  return normalized.toUTF8String(result);
}

std::size_t pieceCount(std::string_view key) { return components(key).size(); }

// The title rule over precomputed calendar years of the items.
template <class Positions>
std::optional<std::string> titleOf(const std::string& path, const Positions& members,
                                   const std::vector<std::optional<int>>& years) {
  // Undated photos add no year, and repeated years collapse, so the title rule sees just the
  // distinct ones.
  std::set<int> found;
  for (const auto position : members)
    if (years[position]) found.insert(*years[position]);
  const auto parts = components(path);
  return FolderTitle::title(parts.empty() ? std::string_view() : parts.back(), found);
}

// Oldest first, undated last, equal dates by id.
bool earlierEntry(const Photos::Entry* a, const Photos::Entry* b) {
  if (a->dated != b->dated) return a->dated;
  if (a->dated && a->milliseconds != b->milliseconds) return a->milliseconds < b->milliseconds;
  return a->id < b->id;
}

}  // namespace

void Photos::add(std::int64_t id, std::string_view path, std::optional<Date> date) {
  // Counted before the early return below, because photos at the top of the source still weigh in
  // the share rule of suggestions.
  ++count_;
  // Every component of the path but the last, as "/a/b".
  folder_.clear();
  std::string_view last;
  for (std::size_t begin = 0; begin <= path.size();) {
    const auto slash = std::min(path.find('/', begin), path.size());
    if (slash > begin) {
      // A component is appended only once the next one turns up, which keeps the file name out:
      // "/a/b/c.jpg" gives "/a/b", and "/c.jpg" leaves folder_ empty.
      if (!last.empty()) {
        folder_ += '/';
        folder_ += last;
      }
      last = path.substr(begin, slash - begin);
    }
    begin = slash + 1;
  }
  if (folder_.empty()) return;
  std::uint32_t folder = 0;
  // A photo in the same folder as the one before it needs no hash lookup.
  if (!entries_.empty() && folders_[entries_.back().folder] == folder_) {
    folder = entries_.back().folder;
  } else {
    // The size before the push is the index the new folder will have in folders_, so map and list
    // agree.
    const auto [found, inserted] = folderIndex_.try_emplace(folder_, static_cast<std::uint32_t>(folders_.size()));
    if (inserted) folders_.push_back(folder_);
    folder = found->second;
  }
  if (entries_.empty()) entries_.reserve(expected_);
  // A photo dated exactly at the epoch and an undated one both hold 0 here; the flag tells them
  // apart.
  entries_.push_back({id, date ? millisecondsSince1970(*date) : 0, folder, date.has_value()});
}

std::vector<AlbumSuggestion> suggestions(const std::vector<Item>& items, std::int64_t sourceID,
                                         const Calendar& calendar) {
  Photos photos;
  for (const auto& item : items) photos.add(item.id, item.path, item.date);
  return suggestions(photos, sourceID, calendar);
}

std::vector<AlbumSuggestion> suggestions(const Photos& photos, std::int64_t sourceID, const Calendar& calendar) {
  const auto& entries = photos.entries();
  // Folders by path, each with every photo at any depth below it. An ordered
  // map keeps runs repeatable.
  std::map<std::string, std::vector<std::size_t>> folders;
  // Of each folder holding photos itself: its list and those of the folders above it.
  std::vector<std::vector<std::vector<std::size_t>*>> listsOf(photos.folders().size());
  // The search starts behind the leading slash: "/a/b" is cut to "/a" first, then taken whole when
  // no slash is left. The stored pointers stay valid while more folders are inserted, since a
  // std::map does not move its values.
  for (std::size_t f = 0; f < photos.folders().size(); ++f) {
    const auto& own = photos.folders()[f];
    for (auto slash = own.find('/', 1);; slash = own.find('/', slash + 1)) {
      listsOf[f].push_back(&folders[own.substr(0, slash)]);
      if (slash == std::string::npos) break;
    }
  }
  // Positions are appended in entry order, so each list is ascending.
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (auto* list : listsOf[entries[i].folder]) list->push_back(i);
  listsOf.clear();
  std::unordered_map<std::string, std::vector<const std::string*>> children;
  // The pointers refer to keys of `folders`, so `children` must not be read after that map is
  // cleared.
  for (const auto& [path, members] : folders) children[parentOf(path)].push_back(&path);

  CalendarMonths months(calendar);
  // Worked out once per entry, as the same photo is looked at again for each folder above it.
  std::vector<std::optional<int>> years(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (const auto date = entries[i].date()) years[i] = months.year(*date);

  std::vector<Candidate> candidates;
  std::unordered_map<std::string, std::size_t> byKey;
  const auto n = photos.count();
  // A folder's children sort after it, so a list moved into a candidate is
  // never asked for again.
  for (auto& [path, members] : folders) {
    const auto m = members.size();
    if (m < minimumCount) continue;
    // From 50 photos on, a folder with more than half of the source is passed over: of 100 photos,
    // 50 are allowed and 51 are not.
    if (n >= 50 && 2 * m > n) continue;
    // A sole child with as many photos as its parent holds the very same ones, since a parent's
    // list includes its children's. The parent gives way only if the child gets a title itself;
    // otherwise the parent may still be proposed.
    if (const auto found = children.find(path); found != children.end() && found->second.size() == 1) {
      const auto& child = *found->second.front();
      if (folders.at(child).size() == m && titleOf(child, members, years)) continue;
    }
    auto title = titleOf(path, members, years);
    if (!title) continue;
    // The title has to be worked out before this line, which empties `members`.
    Candidate candidate{path, parentOf(path), *title, std::move(members),
                        FolderTitle::yearInName(components(path).back()).has_value()};
    // Folders beside each other with the same title in any letter case are one.
    auto key = candidate.parent + '\0' + lowercased(candidate.title);
    if (const auto merged = byKey.find(key); merged != byKey.end()) {
      auto& kept = candidates[merged->second];
      std::vector<std::size_t> both;
      both.reserve(kept.members.size() + candidate.members.size());
      // Both lists are ascending, as set_union requires, and the result is too, so the rule for
      // Candidate::members still holds.
      std::set_union(kept.members.begin(), kept.members.end(), candidate.members.begin(), candidate.members.end(),
                     std::back_inserter(both));
      kept.members = std::move(both);
      // One folder with a year in its name frees the whole merged candidate from the span limit.
      kept.namesYear = kept.namesYear || candidate.namesYear;
      // The title stays that of the folder met first, while the path, from which the suggestion's
      // key is made, is the one first in composed text order.
      if (comparable(candidate.path) < comparable(kept.path)) kept.path = candidate.path;
      continue;
    }
    byKey.emplace(std::move(key), candidates.size());
    candidates.push_back(std::move(candidate));
  }
  folders.clear();

  // Of folders with exactly the same photos, the deeper one stays.
  std::vector<AlbumSuggestion> taken;
  std::map<std::vector<std::int64_t>, std::size_t> bySet;
  for (const auto& candidate : candidates) {
    auto made = suggestion(candidate, photos, sourceID);
    if (!made) continue;
    // Ids are compared, not positions: a copy carries its original's id, so different entries can
    // stand for the same photos. The sorting is done on a second list because assetIDs must stay
    // in date order.
    std::vector<std::int64_t> set = made->assetIDs;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    const auto [found, inserted] = bySet.try_emplace(std::move(set), taken.size());
    if (inserted) {
      taken.push_back(std::move(*made));
    } else if (pieceCount(taken[found->second].id) < pieceCount(made->id)) {
      // Replacing in place keeps the indexes held in bySet right.
      taken[found->second] = std::move(*made);
    }
  }
  // Comes last, so that a suggestion dropped as a duplicate does not cause a month to be added to
  // the one that stayed.
  FolderTitle::disambiguate(taken, calendar);
  return taken;
}

std::optional<AlbumSuggestion> suggestion(const Candidate& candidate, const Photos& photos, std::int64_t sourceID) {
  std::vector<const Photos::Entry*> members;
  members.reserve(candidate.members.size());
  for (const auto position : candidate.members) members.push_back(&photos.entries()[position]);
  std::stable_sort(members.begin(), members.end(), earlierEntry);
  std::vector<Date> dates;
  for (const auto* entry : members)
    if (const auto date = entry->date()) dates.push_back(*date);  // already ascending
  const auto d = dates.size();
  // 25 dates give k = 2, so the bounds are dates[2] and dates[22]. Below ten dates k is 0 and
  // nothing is left out.
  const auto k = d / 10;
  // With fewer than four dated photos the span is not checked at all.
  if (!candidate.namesYear && d >= 4 && dates[d - 1 - k] - dates[k] > std::chrono::seconds(maximumSpanSeconds))
    return std::nullopt;

  AlbumSuggestion result{folderKey(sourceID, candidate.path), SuggestionKind::folder, candidate.title, {}, {}, {}, {}};
  result.assetIDs.reserve(members.size());
  for (const auto* entry : members) result.assetIDs.push_back(entry->id);
  if (d > 0) {
    result.start = dates[k];
    result.end = dates[d - 1 - k];
  }
  return result;
}

}  // namespace pelvaro::FolderSuggestions
