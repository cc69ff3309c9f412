// A size as the window shows it: bytes below one kibibyte, else one of
// КБ, МБ, ГБ, ТБ with one decimal below ten, Russian style ("3,4 МБ").
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::console {

std::string SizeText(std::uint64_t bytes);

}  // namespace kelvane::console
