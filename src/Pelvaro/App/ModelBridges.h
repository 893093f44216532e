#pragma once

#include <array>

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
  void unknownGroupCountChanged();

 private:
  SidebarModel& sidebar_;
  int token_;
};

class MapPlacesBridge final : public QObject {
  Q_OBJECT

 public:
  explicit MapPlacesBridge(MapPlaces& places, QObject* parent = nullptr);
  ~MapPlacesBridge() override;
  MapPlaces& places() const { return places_; }

 Q_SIGNALS:
  void pointsChanged();
  void loadErrorChanged();

 private:
  MapPlaces& places_;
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

class BackupsBridge final : public QObject {
  Q_OBJECT

 public:
  explicit BackupsBridge(Backups& backups, QObject* parent = nullptr);
  ~BackupsBridge() override;
  Backups& backups() const { return backups_; }

 Q_SIGNALS:
  void activityChanged();
  void progressChanged();
  void backupToRestoreChanged();

 private:
  Backups& backups_;
  int token_;
};

class PhotoLibraryBridge final : public QObject {
  Q_OBJECT

 public:
  explicit PhotoLibraryBridge(PhotoLibrarySource& photoLibrary, QObject* parent = nullptr);
  ~PhotoLibraryBridge() override;
  PhotoLibrarySource& photoLibrary() const { return photoLibrary_; }

 Q_SIGNALS:
  void accessChanged();
  void photoSourceIDChanged();

 private:
  PhotoLibrarySource& photoLibrary_;
  int token_;
};

class OrganizingBridge final : public QObject {
  Q_OBJECT

 public:
  explicit OrganizingBridge(Organizing& organizing, QObject* parent = nullptr);
  ~OrganizingBridge() override;
  Organizing& organizing() const { return organizing_; }

 Q_SIGNALS:
  void changeCountChanged();

 private:
  Organizing& organizing_;
  int token_;
};

class OriginalsBridge final : public QObject {
  Q_OBJECT

 public:
  explicit OriginalsBridge(Originals& originals, QObject* parent = nullptr);
  ~OriginalsBridge() override;
  Originals& originals() const { return originals_; }

 Q_SIGNALS:
  void openingChanged();

 private:
  Originals& originals_;
  int token_;
};

class OriginalExportBridge final : public QObject {
  Q_OBJECT

 public:
  explicit OriginalExportBridge(OriginalExport& originalExport, QObject* parent = nullptr);
  ~OriginalExportBridge() override;
  OriginalExport& originalExport() const { return export_; }

 Q_SIGNALS:
  void activityChanged();

 private:
  OriginalExport& export_;
  int token_;
};

class FaceRecognitionBridge final : public QObject {
  Q_OBJECT

 public:
  explicit FaceRecognitionBridge(FaceRecognition& recognition, QObject* parent = nullptr);
  ~FaceRecognitionBridge() override;
  FaceRecognition& recognition() const { return recognition_; }

 Q_SIGNALS:
  void faceProgressChanged();
  void changeCountChanged();
  void isRunningChanged();

 private:
  FaceRecognition& recognition_;
  int token_;
};

class FaceModelBridge final : public QObject {
  Q_OBJECT

 public:
  explicit FaceModelBridge(FaceModel& model, QObject* parent = nullptr);
  ~FaceModelBridge() override;
  FaceModel& model() const { return model_; }

 Q_SIGNALS:
  void stateChanged();
  void taskChanged();

 private:
  FaceModel& model_;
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

class SignInAccountBridge final : public QObject {
  Q_OBJECT

 public:
  explicit SignInAccountBridge(SignInAccount& account, QObject* parent = nullptr);
  ~SignInAccountBridge() override;
  SignInAccount& account() const { return account_; }

 Q_SIGNALS:
  void stateChanged();
  void accountNameChanged();
  void tokensChanged();

 private:
  SignInAccount& account_;
  int token_;
};

// The accounts of Dropbox, Google Drive and OneDrive, in that order: what a view
// bridges when it follows every sign-in.
std::array<SignInAccount*, 3> signInAccounts(Library& library);

class DropboxSourceBridge final : public QObject {
  Q_OBJECT

 public:
  explicit DropboxSourceBridge(DropboxSource& dropbox, QObject* parent = nullptr);
  ~DropboxSourceBridge() override;
  DropboxSource& dropbox() const { return dropbox_; }

 Q_SIGNALS:
  void sourceIDChanged();
  void folderChanged();
  void folderIDChanged();
  void folderMissingChanged();
  void folderPickerChanged();
  void signInPromptChanged();
  void watchingChanged();

 private:
  DropboxSource& dropbox_;
  int token_;
};

class CloudSourcesBridge final : public QObject {
  Q_OBJECT

 public:
  explicit CloudSourcesBridge(CloudSources& cloudSources, QObject* parent = nullptr);
  ~CloudSourcesBridge() override;
  CloudSources& cloudSources() const { return cloudSources_; }

 Q_SIGNALS:
  void sourcesChanged();
  void signInPromptChanged();
  void folderPickerChanged();

 private:
  CloudSources& cloudSources_;
  int token_;
};

}  // namespace pelvaro
