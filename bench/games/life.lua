-- Game of life on a 64 x 64 torus (rows of cells, neighbours wrapped round with mod); the
-- population after n generations and a checksum of where the live cells are.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000, function(gens)
  local n = 64
  local grid, nxt = {}, {}
  local seed = 42
  for y = 0, n - 1 do
    grid[y], nxt[y] = {}, {}
    for x = 0, n - 1 do
      seed = (seed * 16807) % 2147483647
      if seed % 3 == 0 then grid[y][x] = 1 else grid[y][x] = 0 end
      nxt[y][x] = 0
    end
  end
  for _ = 1, gens do
    for y = 0, n - 1 do
      local ym, yp = (y + n - 1) % n, (y + 1) % n
      for x = 0, n - 1 do
        local xm, xp = (x + n - 1) % n, (x + 1) % n
        local c = grid[ym][xm] + grid[ym][x] + grid[ym][xp] + grid[y][xm] + grid[y][xp]
                  + grid[yp][xm] + grid[yp][x] + grid[yp][xp]
        if c == 3 then nxt[y][x] = 1 elseif c == 2 then nxt[y][x] = grid[y][x] else nxt[y][x] = 0 end
      end
    end
    grid, nxt = nxt, grid
  end
  local pop, where = 0, 0
  for y = 0, n - 1 do
    for x = 0, n - 1 do
      if grid[y][x] == 1 then
        pop = pop + 1
        where = (where + y * n + x) % 100000
      end
    end
  end
  return pop * 100000 + where
end)
