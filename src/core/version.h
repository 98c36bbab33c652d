// The program's name and version as it reports them.
#pragma once

constexpr const char* PROGRAM_NAME = "Ravelin";
constexpr const char* PROGRAM_VERSION = "0.13";
