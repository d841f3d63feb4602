-- Shortest paths from one corner of an n by n map of pseudo-random step costs (some cells walls),
-- found the way a game's path-finder does: costs, best distances and the closed set in flat
-- tables, the open list a binary heap that may hold a cell more than once. Returns the distances
-- summed plus the number of cells reached.
local function heap_push(hv, hp, size, value, pri)
  size = size + 1
  local k = size
  while k > 1 do
    local parent = k // 2
    if hp[parent] <= pri then break end
    hv[k], hp[k] = hv[parent], hp[parent]
    k = parent
  end
  hv[k], hp[k] = value, pri
  return size
end
local function heap_pop(hv, hp, size)
  local top = hv[1]
  local lv, lp = hv[size], hp[size]
  hv[size], hp[size] = nil, nil
  size = size - 1
  local k = 1
  while true do
    local c = 2 * k
    if c > size then break end
    if c + 1 <= size and hp[c + 1] < hp[c] then c = c + 1 end
    if lp <= hp[c] then break end
    hv[k], hp[k] = hv[c], hp[c]
    k = c
  end
  if size > 0 then hv[k], hp[k] = lv, lp end
  return top, size
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(500, function(n)
  local cost, dist, closed = {}, {}, {}
  local seed = 4242
  for y = 0, n - 1 do
    for x = 0, n - 1 do
      seed = (seed * 16807) % 2147483647
      local c = 1 + seed % 9
      if seed % 10 == 0 then c = -1 end
      cost[y * n + x] = c
      dist[y * n + x] = -1
      closed[y * n + x] = false
    end
  end
  local hv, hp, size = {}, {}, 0
  dist[0] = 0
  size = heap_push(hv, hp, size, 0, 0)
  local dx, dy = { 1, -1, 0, 0 }, { 0, 0, 1, -1 }
  while size > 0 do
    local node
    node, size = heap_pop(hv, hp, size)
    local x, y = node % n, node // n
    if not closed[node] then
      closed[node] = true
      local d = dist[node]
      for k = 1, 4 do
        local nx, ny = x + dx[k], y + dy[k]
        if nx >= 0 and ny >= 0 and nx < n and ny < n then
          local c = cost[ny * n + nx]
          if c >= 0 then
            local nd = d + c
            local old = dist[ny * n + nx]
            if old < 0 or nd < old then
              dist[ny * n + nx] = nd
              size = heap_push(hv, hp, size, ny * n + nx, nd)
            end
          end
        end
      end
    end
  end
  local sum = 0
  for i = 0, n * n - 1 do
    if dist[i] >= 0 then sum = sum + dist[i] + 1 end
  end
  return sum
end)
