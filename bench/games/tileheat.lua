-- Grids held in an object's fields: heat spreads over a 40 x 40 tile map with walls; each step
-- a source heats one tile, every inner tile takes the weighted mean of its neighbours into the
-- second grid, and the two grids are swapped. Returns a checksum of the final heat.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000, function(n)
  local self = { cols = 40, rows = 40, heat = {}, cool = {}, wall = {} }
  for i = 0, self.cols - 1 do
    self.heat[i], self.cool[i], self.wall[i] = {}, {}, {}
    for j = 0, self.rows - 1 do
      self.heat[i][j] = 0; self.cool[i][j] = 0
      self.wall[i][j] = (i * 7 + j * 13) % 11 == 0
    end
  end
  for s = 0, n - 1 do
    self.heat[(s * 5) % self.cols][(s * 3) % self.rows] = 1000
    for i = 1, self.cols - 2 do
      for j = 1, self.rows - 2 do
        if self.wall[i][j] then self.cool[i][j] = 0
        else
          self.cool[i][j] = (self.heat[i - 1][j] + self.heat[i + 1][j] + self.heat[i][j - 1]
                             + self.heat[i][j + 1] + self.heat[i][j] * 4) // 8
        end
      end
    end
    local t = self.heat; self.heat = self.cool; self.cool = t
  end
  local check = 0
  for i = 0, self.cols - 1 do
    for j = 0, self.rows - 1 do check = (check * 31 + self.heat[i][j]) % 1000003 end
  end
  return check
end)
