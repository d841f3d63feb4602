-- An event bus: twelve listener tables each give the bus a closure over themselves; n
-- pseudo-random events (a kind and a value) are sent to every handler in turn, and a handler adds
-- the values of its own kind, weighted. Every 64 events a hand-written filter keeps the listeners
-- whose total passed a mark, and a hand-written map takes their totals, both through function
-- values. Returns the handled count plus a checksum of the mapped totals.
local mark
local function filter(items, keep)
  local out = {}
  for i = 1, #items do
    if keep(items[i]) then out[#out + 1] = items[i] end
  end
  return out
end
local function map(items, f)
  local out = {}
  for i = 1, #items do out[i] = f(items[i]) end
  return out
end
local function listener(kind, weight)
  local self = { kind = kind, weight = weight, total = 0 }
  self.on_event = function(k, value)
    if k == self.kind then
      self.total = self.total + value * self.weight
      return 1
    end
    return 0
  end
  return self
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local listeners, handlers = {}, {}
  for i = 0, 11 do
    local l = listener(i % 4, i + 1)
    listeners[#listeners + 1] = l
    handlers[#handlers + 1] = l.on_event
  end
  local is_busy = function(l) return l.total > mark end
  local total_of = function(l) return l.total % 1000 end
  mark = 0
  local seed, handled, check = 3, 0, 0
  for e = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    local kind, value = seed % 4, seed % 100
    for i = 1, #handlers do
      handled = handled + handlers[i](kind, value)
    end
    if e & 63 == 63 then
      mark = e * 4
      local totals = map(filter(listeners, is_busy), total_of)
      for i = 1, #totals do check = (check * 31 + totals[i]) % 1000000007 end
    end
  end
  return handled + check
end)
