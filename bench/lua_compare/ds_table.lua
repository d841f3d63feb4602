-- The container work of bench_ds on a Lua table: 1e6 number keys and 1e6 string keys set and
-- found, and 1e6 random numbers appended and sorted. Prints "name seconds" lines (median of 5).
local n = 1000000
local function median(f)
  local t = {}
  for r = 1, 5 do
    local start = os.clock()
    f()
    t[r] = os.clock() - start
  end
  table.sort(t)
  return t[3]
end
local skeys = {}
for i = 0, n - 1 do skeys[i + 1] = "key" .. i end
print("map_number", median(function()
  local m, sum = {}, 0
  for i = 0, n - 1 do m[i * 7] = i end
  for i = 0, n - 1 do sum = sum + m[i * 7] end
end))
print("map_string", median(function()
  local m, sum = {}, 0
  for i = 1, n do m[skeys[i]] = i end
  for i = 1, n do sum = sum + m[skeys[i]] end
end))
print("list_add_sort", median(function()
  local l, x = {}, 12345
  for i = 1, n do
    x = (x * 1664525 + 1013904223) % 4294967296
    table.insert(l, x / 4294967296.0)
  end
  table.sort(l)
end))
