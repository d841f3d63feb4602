-- Word counts kept in an object used as a map from word to count: 1000 words made of three
-- syllables, n words drawn at random and counted, then a checksum of every word's count.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(400000, function(n)
  local syl = { [0] = "ka", "ro", "mi", "tsu", "ne", "bal", "or", "qui", "zen", "do" }
  local words = {}
  for k = 0, 999 do
    words[k] = syl[k % 10] .. syl[(k // 10) % 10] .. syl[(k // 100) % 10]
  end
  local counts = {}
  local seed = 2024
  for _ = 1, n do
    seed = (seed * 16807) % 2147483647
    local w = words[seed % 1000]
    if counts[w] then
      counts[w] = counts[w] + 1
    else
      counts[w] = 1
    end
  end
  local sum = 0
  for k = 0, 999 do
    local c = counts[words[k]] or 0
    sum = (sum * 31 + c * (k + 1)) % 1000000007
  end
  return sum
end)
