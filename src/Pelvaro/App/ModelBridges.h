#pragma once

#include <QObject>

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// One bridge per feature model: it turns the model's observer calls into typed
// Qt signals, so that a widget connects to what it shows and is disconnected
// when it is destroyed. A view makes the bridges of the feature models it takes.
// Each bridge's switch over the model's properties has no default: a property
// added to a model does not build until its bridge handles it.

class LibraryBridge final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryBridge(Library& library, QObject* parent = nullptr);
  ~LibraryBridge() override;
  Library& library() const { return library_; }

 Q_SIGNALS:
  void startedChanged();
  void alertChanged();
  void recognizesFacesChanged();

 private:
  Library& library_;
  int token_;
};

class TimelineBridge final : public QObject {
  Q_OBJECT

 public:
  explicit TimelineBridge(TimelineModel& timeline, QObject* parent = nullptr);
  ~TimelineBridge() override;
  TimelineModel& timeline() const { return timeline_; }

 Q_SIGNALS:
  void filterChanged();
  void collapsesSimilarChanged();
  void sectionsChanged();
  void photoCountChanged();
  void hasLoadedChanged();

 private:
  TimelineModel& timeline_;
  int token_;
};

class SidebarBridge final : public QObject {
  Q_OBJECT

 public:
  explicit SidebarBridge(SidebarModel& sidebar, QObject* parent = nullptr);
  ~SidebarBridge() override;
  SidebarModel& sidebar() const { return sidebar_; }

 Q_SIGNALS:
  void sourceSummariesChanged();
  void albumsChanged();
  void personsChanged();
  void hiddenCountChanged();
  void duplicateCountChanged();

 private:
  SidebarModel& sidebar_;
  int token_;
};

class SourceSyncsBridge final : public QObject {
  Q_OBJECT

 public:
  explicit SourceSyncsBridge(SourceSyncs& syncs, QObject* parent = nullptr);
  ~SourceSyncsBridge() override;
  SourceSyncs& syncs() const { return syncs_; }

 Q_SIGNALS:
  void progressChanged();
  void syncTasksChanged();

 private:
  SourceSyncs& syncs_;
  int token_;
};

class LocalFoldersBridge final : public QObject {
  Q_OBJECT

 public:
  explicit LocalFoldersBridge(LocalFolders& folders, QObject* parent = nullptr);
  ~LocalFoldersBridge() override;
  LocalFolders& folders() const { return folders_; }

 Q_SIGNALS:
  void foldersChanged();

 private:
  LocalFolders& folders_;
  int token_;
};

class AlbumSuggestionsBridge final : public QObject {
  Q_OBJECT

 public:
  explicit AlbumSuggestionsBridge(AlbumSuggestions& suggestions, QObject* parent = nullptr);
  ~AlbumSuggestionsBridge() override;
  AlbumSuggestions& suggestions() const { return suggestions_; }

 Q_SIGNALS:
  void albumSuggestionsChanged();
  void albumSuggestionsLoadingChanged();
  void loadErrorChanged();

 private:
  AlbumSuggestions& suggestions_;
  int token_;
};

}  // namespace pelvaro
