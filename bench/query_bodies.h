// The query that every driver sends: a JSON object of about 200 bytes.
#pragma once

static const char k_query_body[] =
    "{\"id\":\"bench-0001\",\"kind\":\"lookup\",\"client\":\"load-driver\","
    "\"items\":[{\"name\":\"alpha\",\"value\":1},{\"name\":\"beta\",\"value\":2},"
    "{\"name\":\"gamma\",\"value\":3}],\"flags\":[\"a\",\"b\",\"c\"],"
    "\"note\":\"fixed query body for load runs, padded to size\"}";
