-- table.sort of 2000 tables with a comparison function (by key, then by id), round after round
-- on fresh arrays. Returns a checksum of the sorted orders.
local function by_key(a, b)
  if a.key ~= b.key then return a.key < b.key end
  return a.id < b.id
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(100, function(rounds)
  local total = 0
  for r = 0, rounds - 1 do
    local arr, seed = {}, r + 1
    for i = 0, 1999 do
      seed = (seed * 16807) % 2147483647
      arr[i + 1] = { key = seed % 500, id = i }
    end
    table.sort(arr, by_key)
    for i = 0, 1999 do total = (total + arr[i + 1].id * (i % 97 + 1)) % 1000003 end
  end
  return total
end)
