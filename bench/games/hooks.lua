-- Callbacks: functions passed as values and called through them. A helper runs a function over
-- every element of an array, another folds an array with a function; the functions are made
-- where they are used and write the fields of the running object; a foreach helper takes one
-- too, and a function kept in a field is called through it every step. Returns a checksum of
-- the folds and the object's counters.
local function array_length(arr) return arr.n end
local function each(arr, fn) for i = 0, array_length(arr) - 1 do fn(arr[i + 1], i) end end
local function fold(arr, fn, acc)
  for i = 0, array_length(arr) - 1 do acc = fn(acc, arr[i + 1]) end
  return acc
end
local function array_foreach(arr, fn) for i = 0, arr.n - 1 do fn(arr[i + 1], i) end end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(15000, function(n)
  local self = {}
  local items = { n = 64 }
  for i = 0, 63 do items[i + 1] = (i * 37) % 101 end
  self.total, self.hot, self.ticks = 0, 0, 0
  self.on_tick = function(d) self.ticks = self.ticks + d end
  local add_to_total = function(v, i) self.total = self.total + v * (i % 3) end
  local larger = function(a, b) if a > b then return a else return b end end
  local sum = function(a, b) return a + b end
  local check = 0
  for s = 0, n - 1 do
    each(items, add_to_total)
    check = (check + fold(items, larger, 0) + fold(items, sum, s % 7)) % 1000003
    array_foreach(items, function(v, i) if v > 50 then self.hot = self.hot + 1 end end)
    self.on_tick(s % 3)
    items[s % 64 + 1] = (items[s % 64 + 1] + s) % 101
  end
  return (check + self.total % 1000003 + self.hot + self.ticks) % 1000003
end)
