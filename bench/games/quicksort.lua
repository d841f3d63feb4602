-- Recursive quicksort (Lomuto partition) of pseudo-random numbers, then a weighted checksum.
local function quicksort(a, lo, hi)
  if lo >= hi then return end
  local pivot = a[hi]
  local i = lo
  for j = lo, hi - 1 do
    if a[j] < pivot then
      a[i], a[j] = a[j], a[i]
      i = i + 1
    end
  end
  a[i], a[hi] = a[hi], a[i]
  quicksort(a, lo, i - 1)
  quicksort(a, i + 1, hi)
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200000, function(n)
  local a = {}
  local seed = 42
  for i = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    a[i] = seed % 100000
  end
  quicksort(a, 0, n - 1)
  local sum = 0
  for i = 0, n - 1 do sum = sum + a[i] * (i % 10 + 1) end
  return sum
end)
