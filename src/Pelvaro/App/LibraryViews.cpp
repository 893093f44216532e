/*
 * Gathers the parts of `Library` that a view works with into that view's own feature struct.
 * Yes-or-no answers such as `hasSources`, `recognizesFaces` and `isOffered` go in as functions
 * that ask the library at each call, so a view gets the present value and not the one from its
 * creation. These functions hold the library by reference, so it must outlive the views that keep
 * them.
 */
#include "Pelvaro/App/LibraryViews.h"

#include <QDesktopServices>
#include <QUrl>

#include "Connectors/DropboxEndpoints.h"

namespace pelvaro {

TimelineView::Features timelineFeatures(Library& library) {
  return {library.timeline(),
          library.sidebar(),
          library.syncs(),
          library.localFolders(),
          library.recognition(),
          &library.organizing(),
          &library.images(),
          &library.originals(),
          &library.originalExport(),
          &library.scheduler(),
          &library.dropbox(),
          &library.cloudSources(),
          [&library] { return library.hasSources(); },
          &library.backups(),
          &library.photoLibrary()};
}

InspectorContext inspectorContext(Library& library, std::function<void(NamePrompt)> prompt) {
  // The map's web address is read once, at this call, and falls back to OpenStreetMap when
  // "MapsWebURL" is not configured.
  return {library.timeline(),
          library.sidebar(),
          library.organizing(),
          library.recognition(),
          library.images(),
          library.originals(),
          library.placeNames(),
          std::move(prompt),
          [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); },
          library.configuration().string("MapsWebURL").value_or("https://www.openstreetmap.org"),
          DropboxEndpoints::production().web};
}

AlbumSidebar::Features albumSidebarFeatures(Library& library) {
  return {library.organizing(),
          library.sidebar(),
          library.albumSuggestions(),
          library.recognition(),
          library.originalExport(),
          [&library] { return library.recognizesFaces(); },
          [&library] { return library.photoLibrary().isOffered(); }};
}

FacesFeatures facesFeatures(Library& library) {
  return {library.recognition(),
          library.sidebar(),
          library.images(),
          library.thumbnails(),
          library.faceCrops(),
          library.originals(),
          [&library] { return library.recognizesFaces(); }};
}

FacesSettingsTab::Features facesSettingsFeatures(Library& library) {
  // The two functions form the switch: the first reads whether faces are recognized, the second
  // passes the new choice to the library.
  return {library.faceModel(), library.recognition(), [&library] { return library.recognizesFaces(); },
          [&library](bool recognizes) { library.setRecognizesFaces(recognizes); },
          library.configuration().string("WebsiteURL").value_or("")};
}

}  // namespace pelvaro
