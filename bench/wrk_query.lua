-- wrk script: the same JSON query as the drivers, and the summary as one
-- line of JSON (latencies in microseconds).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"id":"bench-0001","kind":"lookup","client":"load-driver",' ..
  '"items":[{"name":"alpha","value":1},{"name":"beta","value":2},' ..
  '{"name":"gamma","value":3}],"flags":["a","b","c"],' ..
  '"note":"fixed query body for load runs, padded to size"}'

function done(summary, latency, requests)
  local points = {0, 1, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 97, 99,
                  99.5, 99.7, 99.9, 99.95, 99.99, 100}
  local cdf = {}
  for i, p in ipairs(points) do
    local v
    if p == 0 then v = latency.min elseif p == 100 then v = latency.max
    else v = latency:percentile(p) end
    cdf[i] = string.format("[%g,%.3f]", p, v)
  end
  local e = summary.errors
  io.write(string.format(
    '{"client":"wrk","requests":%d,"duration_us":%d,"bytes":%d,' ..
    '"p50_us":%.3f,"p99_us":%.3f,"p999_us":%.3f,"max_us":%.3f,' ..
    '"err_connect":%d,"err_read":%d,"err_write":%d,"err_status":%d,"err_timeout":%d,' ..
    '"cdf":[%s]}\n',
    summary.requests, summary.duration, summary.bytes,
    latency:percentile(50), latency:percentile(99), latency:percentile(99.9), latency.max,
    e.connect, e.read, e.write, e.status, e.timeout, table.concat(cdf, ",")))
end
