#pragma once

class SearchController;
class Searcher;

// For vexlin-screenshots: searches for a sample text in the window and
// lists a few sample results (files of several kinds and a folder, from
// users with and without free slots, some with round-trip times), so that
// a first launch shows the search window in use. The rows live in the
// window only and go with it.
void stageSearchScreenshotScene(SearchController* searches, Searcher* window);
