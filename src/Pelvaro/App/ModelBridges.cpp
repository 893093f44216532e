#include "Pelvaro/App/ModelBridges.h"

namespace pelvaro {

LibraryBridge::LibraryBridge(Library& library, QObject* parent)
    : QObject(parent), library_(library), token_(library.addObserver([this](Library::Property property) {
        switch (property) {
          case Library::Property::started:
            Q_EMIT startedChanged();
            break;
          case Library::Property::alert:
            Q_EMIT alertChanged();
            break;
          case Library::Property::recognizesFaces:
            Q_EMIT recognizesFacesChanged();
            break;
        }
      })) {}

LibraryBridge::~LibraryBridge() { library_.removeObserver(token_); }

TimelineBridge::TimelineBridge(TimelineModel& timeline, QObject* parent)
    : QObject(parent), timeline_(timeline), token_(timeline.addObserver([this](TimelineModel::Property property) {
        switch (property) {
          case TimelineModel::Property::filter:
            Q_EMIT filterChanged();
            break;
          case TimelineModel::Property::collapsesSimilar:
            Q_EMIT collapsesSimilarChanged();
            break;
          case TimelineModel::Property::sections:
            Q_EMIT sectionsChanged();
            break;
          case TimelineModel::Property::photoCount:
            Q_EMIT photoCountChanged();
            break;
          case TimelineModel::Property::hasLoaded:
            Q_EMIT hasLoadedChanged();
            break;
        }
      })) {}

TimelineBridge::~TimelineBridge() { timeline_.removeObserver(token_); }

SidebarBridge::SidebarBridge(SidebarModel& sidebar, QObject* parent)
    : QObject(parent), sidebar_(sidebar), token_(sidebar.addObserver([this](SidebarModel::Property property) {
        switch (property) {
          case SidebarModel::Property::sourceSummaries:
            Q_EMIT sourceSummariesChanged();
            break;
          case SidebarModel::Property::albums:
            Q_EMIT albumsChanged();
            break;
          case SidebarModel::Property::persons:
            Q_EMIT personsChanged();
            break;
          case SidebarModel::Property::hiddenCount:
            Q_EMIT hiddenCountChanged();
            break;
          case SidebarModel::Property::duplicateCount:
            Q_EMIT duplicateCountChanged();
            break;
          case SidebarModel::Property::unknownGroupCount:
            Q_EMIT unknownGroupCountChanged();
            break;
        }
      })) {}

SidebarBridge::~SidebarBridge() { sidebar_.removeObserver(token_); }

MapPlacesBridge::MapPlacesBridge(MapPlaces& places, QObject* parent)
    : QObject(parent), places_(places), token_(places.addObserver([this](MapPlaces::Property property) {
        switch (property) {
          case MapPlaces::Property::points:
            Q_EMIT pointsChanged();
            break;
          case MapPlaces::Property::loadError:
            Q_EMIT loadErrorChanged();
            break;
        }
      })) {}

MapPlacesBridge::~MapPlacesBridge() { places_.removeObserver(token_); }

SourceSyncsBridge::SourceSyncsBridge(SourceSyncs& syncs, QObject* parent)
    : QObject(parent), syncs_(syncs), token_(syncs.addObserver([this](SourceSyncs::Property property) {
        switch (property) {
          case SourceSyncs::Property::progressBySource:
            Q_EMIT progressChanged();
            break;
          case SourceSyncs::Property::syncTasks:
            Q_EMIT syncTasksChanged();
            break;
        }
      })) {}

SourceSyncsBridge::~SourceSyncsBridge() { syncs_.removeObserver(token_); }

LocalFoldersBridge::LocalFoldersBridge(LocalFolders& folders, QObject* parent)
    : QObject(parent), folders_(folders), token_(folders.addObserver([this](LocalFolders::Property property) {
        switch (property) {
          case LocalFolders::Property::folders:
            Q_EMIT foldersChanged();
            break;
        }
      })) {}

LocalFoldersBridge::~LocalFoldersBridge() { folders_.removeObserver(token_); }

BackupsBridge::BackupsBridge(Backups& backups, QObject* parent)
    : QObject(parent), backups_(backups), token_(backups.addObserver([this](Backups::Property property) {
        switch (property) {
          case Backups::Property::activity:
            Q_EMIT activityChanged();
            break;
          case Backups::Property::progress:
            Q_EMIT progressChanged();
            break;
          case Backups::Property::backupToRestore:
            Q_EMIT backupToRestoreChanged();
            break;
        }
      })) {}

BackupsBridge::~BackupsBridge() { backups_.removeObserver(token_); }

PhotoLibraryBridge::PhotoLibraryBridge(PhotoLibrarySource& photoLibrary, QObject* parent)
    : QObject(parent),
      photoLibrary_(photoLibrary),
      token_(photoLibrary.addObserver([this](PhotoLibrarySource::Property property) {
        switch (property) {
          case PhotoLibrarySource::Property::access:
            Q_EMIT accessChanged();
            break;
          case PhotoLibrarySource::Property::photoSourceID:
            Q_EMIT photoSourceIDChanged();
            break;
        }
      })) {}

PhotoLibraryBridge::~PhotoLibraryBridge() { photoLibrary_.removeObserver(token_); }

OrganizingBridge::OrganizingBridge(Organizing& organizing, QObject* parent)
    : QObject(parent), organizing_(organizing), token_(organizing.addObserver([this](Organizing::Property property) {
        switch (property) {
          case Organizing::Property::changeCount:
            Q_EMIT changeCountChanged();
            break;
        }
      })) {}

OrganizingBridge::~OrganizingBridge() { organizing_.removeObserver(token_); }

OriginalsBridge::OriginalsBridge(Originals& originals, QObject* parent)
    : QObject(parent), originals_(originals), token_(originals.addObserver([this](Originals::Property property) {
        switch (property) {
          case Originals::Property::opening:
            Q_EMIT openingChanged();
            break;
        }
      })) {}

OriginalsBridge::~OriginalsBridge() { originals_.removeObserver(token_); }

OriginalExportBridge::OriginalExportBridge(OriginalExport& originalExport, QObject* parent)
    : QObject(parent),
      export_(originalExport),
      token_(originalExport.addObserver([this](OriginalExport::Property property) {
        switch (property) {
          case OriginalExport::Property::activity:
            Q_EMIT activityChanged();
            break;
        }
      })) {}

OriginalExportBridge::~OriginalExportBridge() { export_.removeObserver(token_); }

FaceRecognitionBridge::FaceRecognitionBridge(FaceRecognition& recognition, QObject* parent)
    : QObject(parent),
      recognition_(recognition),
      token_(recognition.addObserver([this](FaceRecognition::Property property) {
        switch (property) {
          case FaceRecognition::Property::faceProgress:
            Q_EMIT faceProgressChanged();
            break;
          case FaceRecognition::Property::changeCount:
            Q_EMIT changeCountChanged();
            break;
          case FaceRecognition::Property::isRunning:
            Q_EMIT isRunningChanged();
            break;
        }
      })) {}

FaceRecognitionBridge::~FaceRecognitionBridge() { recognition_.removeObserver(token_); }

FaceModelBridge::FaceModelBridge(FaceModel& model, QObject* parent)
    : QObject(parent), model_(model), token_(model.addObserver([this](FaceModel::Property property) {
        switch (property) {
          case FaceModel::Property::state:
            Q_EMIT stateChanged();
            break;
          case FaceModel::Property::task:
            Q_EMIT taskChanged();
            break;
        }
      })) {}

FaceModelBridge::~FaceModelBridge() { model_.removeObserver(token_); }

AlbumSuggestionsBridge::AlbumSuggestionsBridge(AlbumSuggestions& suggestions, QObject* parent)
    : QObject(parent),
      suggestions_(suggestions),
      token_(suggestions.addObserver([this](AlbumSuggestions::Property property) {
        switch (property) {
          case AlbumSuggestions::Property::albumSuggestions:
            Q_EMIT albumSuggestionsChanged();
            break;
          case AlbumSuggestions::Property::albumSuggestionsLoading:
            Q_EMIT albumSuggestionsLoadingChanged();
            break;
          case AlbumSuggestions::Property::loadError:
            Q_EMIT loadErrorChanged();
            break;
        }
      })) {}

AlbumSuggestionsBridge::~AlbumSuggestionsBridge() { suggestions_.removeObserver(token_); }

std::array<SignInAccount*, 3> signInAccounts(Library& library) {
  return {&library.dropbox().account(), &library.cloudSources().googleDrive(), &library.cloudSources().oneDrive()};
}

SignInAccountBridge::SignInAccountBridge(SignInAccount& account, QObject* parent)
    : QObject(parent), account_(account), token_(account.addObserver([this](SignInAccount::Property property) {
        switch (property) {
          case SignInAccount::Property::state:
            Q_EMIT stateChanged();
            break;
          case SignInAccount::Property::accountName:
            Q_EMIT accountNameChanged();
            break;
          case SignInAccount::Property::tokens:
            Q_EMIT tokensChanged();
            break;
        }
      })) {}

SignInAccountBridge::~SignInAccountBridge() { account_.removeObserver(token_); }

DropboxSourceBridge::DropboxSourceBridge(DropboxSource& dropbox, QObject* parent)
    : QObject(parent), dropbox_(dropbox), token_(dropbox.addObserver([this](DropboxSource::Property property) {
        switch (property) {
          case DropboxSource::Property::sourceID:
            Q_EMIT sourceIDChanged();
            break;
          case DropboxSource::Property::folder:
            Q_EMIT folderChanged();
            break;
          case DropboxSource::Property::folderID:
            Q_EMIT folderIDChanged();
            break;
          case DropboxSource::Property::folderMissing:
            Q_EMIT folderMissingChanged();
            break;
          case DropboxSource::Property::folderPicker:
            Q_EMIT folderPickerChanged();
            break;
          case DropboxSource::Property::signInPrompt:
            Q_EMIT signInPromptChanged();
            break;
          case DropboxSource::Property::watching:
            Q_EMIT watchingChanged();
            break;
        }
      })) {}

DropboxSourceBridge::~DropboxSourceBridge() { dropbox_.removeObserver(token_); }

CloudSourcesBridge::CloudSourcesBridge(CloudSources& cloudSources, QObject* parent)
    : QObject(parent),
      cloudSources_(cloudSources),
      token_(cloudSources.addObserver([this](CloudSources::Property property) {
        switch (property) {
          case CloudSources::Property::sources:
            Q_EMIT sourcesChanged();
            break;
          case CloudSources::Property::signInPrompt:
            Q_EMIT signInPromptChanged();
            break;
          case CloudSources::Property::folderPicker:
            Q_EMIT folderPickerChanged();
            break;
        }
      })) {}

CloudSourcesBridge::~CloudSourcesBridge() { cloudSources_.removeObserver(token_); }

}  // namespace pelvaro
