#pragma once

// A-Z and a-z: the letters of the "C" locale; every other byte separates words.
constexpr bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
