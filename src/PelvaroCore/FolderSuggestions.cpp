#include "PelvaroCore/FolderSuggestions.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "PelvaroCore/CalendarMonths.h"
#include "PelvaroCore/FolderTitle.h"
#include "Platform/TextCompare.h"

namespace pelvaro::FolderSuggestions {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0; begin <= path.size();) {
    const auto slash = std::min(path.find('/', begin), path.size());
    if (slash > begin) parts.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return parts;
}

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
  std::set<int> found;
  for (const auto position : members)
    if (years[position]) found.insert(*years[position]);
  const auto parts = components(path);
  return FolderTitle::title(parts.empty() ? std::string_view() : parts.back(), found);
}

bool earlier(const std::optional<Date>& a, const std::optional<Date>& b) {
  // An absent date sorts as the most distant future.
  if (!a || !b) return a.has_value() && !b.has_value();
  return *a < *b;
}

}  // namespace

std::vector<AlbumSuggestion> suggestions(const std::vector<Item>& items, std::int64_t sourceID,
                                         const Calendar& calendar) {
  // Folders by path, each with every photo at any depth below it. An ordered
  // map keeps runs repeatable.
  // Positions are appended in item order, so each list is ascending.
  std::map<std::string, std::vector<std::size_t>> folders;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto parts = components(items[i].path);
    if (parts.size() < 2) continue;
    std::string path;
    for (std::size_t depth = 0; depth + 1 < parts.size(); ++depth) {
      path += "/";
      path += parts[depth];
      folders[path].push_back(i);
    }
  }
  std::unordered_map<std::string, std::vector<const std::string*>> children;
  for (const auto& [path, members] : folders) children[parentOf(path)].push_back(&path);

  CalendarMonths months(calendar);
  std::vector<std::optional<int>> years(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].date) years[i] = months.year(*items[i].date);

  std::vector<Candidate> candidates;
  std::unordered_map<std::string, std::size_t> byKey;
  const auto n = items.size();
  for (const auto& [path, members] : folders) {
    const auto m = members.size();
    if (m < minimumCount) continue;
    if (n >= 50 && 2 * m > n) continue;
    if (const auto found = children.find(path); found != children.end() && found->second.size() == 1) {
      const auto& child = *found->second.front();
      if (folders.at(child).size() == m && titleOf(child, members, years)) continue;
    }
    auto title = titleOf(path, members, years);
    if (!title) continue;
    Candidate candidate{path, parentOf(path), *title, std::set<std::size_t>(members.begin(), members.end()),
                        FolderTitle::yearInName(components(path).back()).has_value()};
    // Folders beside each other with the same title in any letter case are one.
    auto key = candidate.parent + '\0' + lowercased(candidate.title);
    if (const auto merged = byKey.find(key); merged != byKey.end()) {
      auto& kept = candidates[merged->second];
      kept.members.insert(candidate.members.begin(), candidate.members.end());
      kept.namesYear = kept.namesYear || candidate.namesYear;
      if (comparable(candidate.path) < comparable(kept.path)) kept.path = candidate.path;
      continue;
    }
    byKey.emplace(std::move(key), candidates.size());
    candidates.push_back(std::move(candidate));
  }

  // Of folders with exactly the same photos, the deeper one stays.
  std::vector<AlbumSuggestion> taken;
  std::map<std::vector<std::int64_t>, std::size_t> bySet;
  for (const auto& candidate : candidates) {
    auto made = suggestion(candidate, items, sourceID);
    if (!made) continue;
    std::vector<std::int64_t> set = made->assetIDs;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    const auto [found, inserted] = bySet.try_emplace(std::move(set), taken.size());
    if (inserted) {
      taken.push_back(std::move(*made));
    } else if (pieceCount(taken[found->second].id) < pieceCount(made->id)) {
      taken[found->second] = std::move(*made);
    }
  }
  FolderTitle::disambiguate(taken, calendar);
  return taken;
}

std::optional<AlbumSuggestion> suggestion(const Candidate& candidate, const std::vector<Item>& items,
                                          std::int64_t sourceID) {
  std::vector<const Item*> members;
  members.reserve(candidate.members.size());
  for (const auto position : candidate.members) members.push_back(&items[position]);
  std::stable_sort(members.begin(), members.end(), [](const Item* a, const Item* b) {
    if (a->date != b->date) return earlier(a->date, b->date);
    return a->id < b->id;
  });
  std::vector<Date> dates;
  for (const auto* item : members)
    if (item->date) dates.push_back(*item->date);  // already ascending
  const auto d = dates.size();
  const auto k = d / 10;
  if (!candidate.namesYear && d >= 4 && dates[d - 1 - k] - dates[k] > std::chrono::seconds(maximumSpanSeconds))
    return std::nullopt;

  AlbumSuggestion result{folderKey(sourceID, candidate.path), SuggestionKind::folder, candidate.title, {}, {}, {}, {}};
  result.assetIDs.reserve(members.size());
  for (const auto* item : members) result.assetIDs.push_back(item->id);
  if (d > 0) {
    result.start = dates[k];
    result.end = dates[d - 1 - k];
  }
  return result;
}

}  // namespace pelvaro::FolderSuggestions
