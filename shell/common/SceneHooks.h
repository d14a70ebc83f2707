#pragma once

class ConnectController;
class FileBrowser;
class SearchController;
class Searcher;
class TranferController;

// Lets a program built over the desktop shell fill the windows with sample
// content as the main controller makes them (vexlin-screenshots does, to
// picture every window in use). Each hook is null by default, and the
// desktop program sets none, so its windows open as they are. Set them
// before the main controller is made.
struct SceneHooks {
  // The main controller's connect window, once made.
  void (*connectWindowMade)(ConnectController* connect) = nullptr;
  // The main controller's transfers window, once made.
  void (*transfersWindowMade)(TranferController* transfers) = nullptr;
  // The main controller's file browsers, once made.
  void (*fileBrowserMade)(FileBrowser* browser) = nullptr;
  // The first search window the main controller's searches open.
  void (*firstSearchWindowMade)(SearchController* searches, Searcher* window) = nullptr;
};

extern SceneHooks sceneHooks;
