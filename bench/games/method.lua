-- A method of a struct called in a loop; it adds its argument to a member and returns it.
local function Counter()
  local s = { n = 0 }
  function s.add(self, k)
    self.n = self.n + k
    return self.n
  end
  return s
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(4000000, function(n)
  local s = Counter()
  local total = 0
  for _ = 1, n do total = total + s:add(1) end
  return total
end)
