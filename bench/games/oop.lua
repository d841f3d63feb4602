-- Constructors and methods: 2-D vectors made by a constructor that counts them in a class-wide
-- field and shares add and dot through the class table, and gives each vector a closure of its
-- own (len2). Returns a checksum of the results and the count read through the last vector.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y)
  Vec.count = Vec.count + 1
  local self = setmetatable({ x = x, y = y }, Vec)
  self.len2 = function() return self.x * self.x + self.y * self.y end
  return self
end
function Vec.add(self, o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec.dot(self, o) return self.x * o.x + self.y * o.y end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(500000, function(n)
  Vec.count = 0
  local total, a = 0, nil
  for i = 0, n - 1 do
    a = Vec.new(i % 10, i % 7)
    local b = Vec.new(3, i % 5)
    local c = a:add(b)
    total = (total + c:dot(a) + c.len2()) % 1000003
  end
  return total * 1000 + a.count % 997
end)
