package dev.embeddedmongo;

import java.util.Set;

import de.bwaldvogel.mongo.MongoDatabase;
import de.bwaldvogel.mongo.oplog.Oplog;

/** What the launcher's helpers (TTL sweeper) need from a backend beyond the public API. */
interface ExtendedBackend {

    Set<String> databaseNames();

    MongoDatabase database(String name);

    Oplog currentOplog();

    java.time.Clock currentClock();
}
