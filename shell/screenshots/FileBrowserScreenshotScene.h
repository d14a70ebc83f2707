#pragma once

class FileBrowser;

// For vexlin-screenshots: opens a file browser on a small sample list, as
// if a user named "maya" had sent it, with a folder open and a file
// selected, so that the window is pictured in use. The browser is not
// owned and must outlive the scene (a moment after the call).
void stageFileBrowserScreenshotScene(FileBrowser* browser);
