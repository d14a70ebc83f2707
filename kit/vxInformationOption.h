#pragma once

// "--help" (or "-h") prints the usage and "--version" the program's name
// and version, before anything else happens: no profile, log or socket is
// touched. True when one of them was answered and the program should end.
bool answeredInformationOption(int argc, char** argv, const char* program, const char* usage);
