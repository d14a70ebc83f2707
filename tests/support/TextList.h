#pragma once

#include <string>
#include <vector>

class kovLinkedList;

// Frees a list of kovAlloc texts (as searches of the share return them)
// and gives the texts back in list order.
std::vector<std::string> takeTexts(kovLinkedList* list);
