#pragma once

#include <functional>

#include "Pelvaro/App/AlbumSidebar.h"
#include "Pelvaro/App/Faces/FacesFeatures.h"
#include "Pelvaro/App/Inspector/InspectorContext.h"
#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// How the main window hands the application's model to its views: each view
// takes the narrow feature models it shows, and only the main window (through
// these) sees `Library`.

// Every feature a timeline shows or offers.
TimelineView::Features timelineFeatures(Library& library);

// The inspector's models, the hosts from the configuration ("MapsWebURL") and
// Dropbox's own web site, and the desktop's browser.
InspectorContext inspectorContext(Library& library, std::function<void(NamePrompt)> prompt);

// What the sidebar's albums and persons list and change.
AlbumSidebar::Features albumSidebarFeatures(Library& library);

// What the faces views and sheets work with.
FacesFeatures facesFeatures(Library& library);

// The settings tab "Gesichter": the model, the scan and the switch of recognition.
FacesSettingsTab::Features facesSettingsFeatures(Library& library);

}  // namespace pelvaro
