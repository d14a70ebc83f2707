/*
 * Defines the one shared set of hooks, all null at start.
 */
#include "SceneHooks.h"

SceneHooks sceneHooks;
