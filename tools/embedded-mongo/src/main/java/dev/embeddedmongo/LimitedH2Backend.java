package dev.embeddedmongo;

import java.time.Clock;
import java.util.Set;
import java.util.TreeSet;

import de.bwaldvogel.mongo.MongoDatabase;
import de.bwaldvogel.mongo.backend.h2.H2Backend;
import de.bwaldvogel.mongo.bson.Document;
import de.bwaldvogel.mongo.oplog.Oplog;
import io.netty.channel.Channel;

/** H2 (MVStore file) backend with 16 MiB cursor batches (see {@link BatchLimiter}). */
final class LimitedH2Backend extends H2Backend implements ExtendedBackend {

    /** Commands after which the MVStore is committed when commit-on-write is on. */
    private static final Set<String> WRITE_COMMANDS = Set.of(
        "insert", "update", "delete", "findandmodify", "create", "createindexes", "drop", "dropindexes",
        "dropdatabase", "renamecollection", "aggregate");

    private final boolean commitOnWrite;

    LimitedH2Backend(String fileName, boolean commitOnWrite) {
        super(fileName);
        this.commitOnWrite = commitOnWrite;
    }

    @Override
    public Document handleCommand(Channel channel, String databaseName, String command, Document query) {
        Document response;
        try {
            response = super.handleCommand(channel, databaseName, command, query);
        } finally {
            if (commitOnWrite && WRITE_COMMANDS.contains(command.toLowerCase(java.util.Locale.ROOT))) {
                // make an acknowledged write survive a crash of this process (kill -9); without it,
                // MVStore's background auto-commit loses up to about one second of writes
                commit();
            }
        }
        return BatchLimiter.limit(command, query, response, getCursorRegistry());
    }

    @Override
    public Set<String> databaseNames() {
        return new TreeSet<>(listDatabaseNames());
    }

    @Override
    public MongoDatabase database(String name) {
        return resolveDatabase(name);
    }

    @Override
    public Oplog currentOplog() {
        return oplog;
    }

    @Override
    public Clock currentClock() {
        return getClock();
    }
}
