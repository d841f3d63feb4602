-- Word frequencies: n pseudo-random words of two or three syllables counted in a table, each
-- new word also appended to a list in the order first seen; then the list is walked and each
-- word's count looked up. Returns a checksum of the counts and word lengths, and the number of
-- distinct words.
local syll = { [0] = "ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "ze", "po", "an", "qu" }
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local counts, words, seed = {}, {}, 3
  for _ = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    local w = syll[seed % 12] .. syll[(seed // 12) % 12]
    if (seed // 144) % 4 == 0 then w = w .. syll[(seed // 576) % 12] end
    local c = counts[w]
    if c then counts[w] = c + 1
    else counts[w] = 1; words[#words + 1] = w end
  end
  local check = 0
  for k = 1, #words do
    local w = words[k]
    check = (check * 31 + counts[w] * #w) % 1000003
  end
  return check * 10000 + #words
end)
